// Ed25519 signatures (RFC 8032) with keys in their raw 32-byte forms: the
// private key is the 32-byte seed, the public key the encoded point.
// Key objects are immutable, cheap to copy and safe to share between threads.
//
//   auto key = Ed25519PrivateKey::generate();
//   auto signature = key.sign(transcript);                     // 64 bytes
//   bool ok = key.publicKey().isValidSignature(signature, transcript);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/pkey_handle.h"

namespace platform::crypto {

inline constexpr std::size_t ed25519KeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

class Ed25519PublicKey {
 public:
  // Any 32 bytes are accepted, as the platform does; a value that is not a
  // curve point simply verifies no signature. Other lengths: incorrectKeySize.
  static Ed25519PublicKey fromRawRepresentation(ByteView raw);

  support::Bytes rawRepresentation() const;

  // False for a wrong signature, a signature that is not 64 bytes, or a key
  // that is not a valid point; never throws for bad input.
  bool isValidSignature(ByteView signature, ByteView message) const;

 private:
  friend class Ed25519PrivateKey;
  explicit Ed25519PublicKey(const detail::PKeyHandle& key) : key_(key) {}
  detail::PKeyHandle key_;
};

class Ed25519PrivateKey {
 public:
  static Ed25519PrivateKey generate();

  // The 32-byte seed; other lengths: incorrectKeySize.
  static Ed25519PrivateKey fromRawRepresentation(ByteView raw);

  SecretBytes rawRepresentation() const;
  Ed25519PublicKey publicKey() const;

  // The 64-byte signature of exactly `message` (no pre-hashing).
  support::Bytes sign(ByteView message) const;

 private:
  explicit Ed25519PrivateKey(const detail::PKeyHandle& key) : key_(key) {}
  detail::PKeyHandle key_;
};

}  // namespace platform::crypto
