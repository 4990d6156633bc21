// X25519 key agreement (RFC 7748) with keys in their raw 32-byte forms.
// Key objects are immutable, cheap to copy and safe to share between threads.
//
//   auto mine = X25519PrivateKey::generate();
//   send(mine.publicKey().rawRepresentation());
//   SecretBytes shared = mine.sharedSecret(X25519PublicKey::fromRawRepresentation(theirs));
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/pkey_handle.h"

namespace platform::crypto {

inline constexpr std::size_t x25519KeySize = 32;

class X25519PublicKey {
 public:
  // Any 32 bytes; other lengths: incorrectKeySize.
  static X25519PublicKey fromRawRepresentation(ByteView raw);

  support::Bytes rawRepresentation() const;

 private:
  friend class X25519PrivateKey;
  explicit X25519PublicKey(const detail::PKeyHandle& key) : key_(key) {}
  detail::PKeyHandle key_;
};

class X25519PrivateKey {
 public:
  static X25519PrivateKey generate();

  // Any 32 bytes (clamped as RFC 7748 says); other lengths: incorrectKeySize.
  static X25519PrivateKey fromRawRepresentation(ByteView raw);

  SecretBytes rawRepresentation() const;
  X25519PublicKey publicKey() const;

  // The 32-byte shared secret with `peer`. Throws keyAgreementFailure for a
  // peer key of small order, whose result would be all zeros and known to
  // anyone; the raw secret is input key material, to be run through HKDF.
  SecretBytes sharedSecret(const X25519PublicKey& peer) const;

 private:
  explicit X25519PrivateKey(const detail::PKeyHandle& key) : key_(key) {}
  detail::PKeyHandle key_;
};

}  // namespace platform::crypto
