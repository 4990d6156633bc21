// Internal to the crypto layer: a shared, reference-counted OpenSSL key and
// the raw 32-byte conversions the X25519 key types are built on.
// OpenSSL wipes private key bytes when the last reference goes.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/crypto/bytes.h"

namespace platform::crypto::detail {

// Never empty: copies share the key (moves copy too), so no key object is
// ever left without one.
class PKeyHandle {
 public:
  explicit PKeyHandle(EVP_PKEY* owned) noexcept : key_(owned) {}
  PKeyHandle(const PKeyHandle& other) noexcept;
  PKeyHandle& operator=(const PKeyHandle& other) noexcept;
  ~PKeyHandle();

  EVP_PKEY* get() const noexcept { return key_; }

 private:
  EVP_PKEY* key_ = nullptr;
};

inline constexpr std::size_t curve25519KeySize = 32;

// `type` is EVP_PKEY_X25519 (Ed25519 keys are libsodium's, see ed25519.h).
PKeyHandle generateKey(int type);
PKeyHandle privateKeyFromRaw(int type, ByteView raw);  // incorrectKeySize unless 32 bytes
PKeyHandle publicKeyFromRaw(int type, ByteView raw);   // incorrectKeySize unless 32 bytes
PKeyHandle publicHalf(int type, const PKeyHandle& privateKey);
support::Bytes rawPublic(const PKeyHandle& key);
SecretBytes rawPrivate(const PKeyHandle& key);

}  // namespace platform::crypto::detail
