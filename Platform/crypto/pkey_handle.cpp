/*
 * Manages OpenSSL keys through their own reference count and converts them to and from raw 32-byte
 * form. New keys are wrapped in a PKeyHandle as soon as OpenSSL returns them, and the handle's
 * destructor gives up that reference.
 */
#include "Platform/crypto/pkey_handle.h"

#include <openssl/evp.h>

#include <utility>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto::detail {

// Each handle owns one reference, so a copy must add its own or the key would be freed twice.
PKeyHandle::PKeyHandle(const PKeyHandle& other) noexcept : key_(other.key_) {
  if (key_ != nullptr) EVP_PKEY_up_ref(key_);
}

PKeyHandle& PKeyHandle::operator=(const PKeyHandle& other) noexcept {
  if (this != &other) {
    // The temporary takes a reference to the new key, and after the swap its destructor releases
    // the old one.
    PKeyHandle copy(other);
    std::swap(key_, copy.key_);
  }
  return *this;
}

PKeyHandle::~PKeyHandle() { EVP_PKEY_free(key_); }

PKeyHandle generateKey(int type) {
  PKeyContext context(EVP_PKEY_CTX_new_id(type, nullptr));
  if (!context) fail(CryptoErrorCode::libraryFailure);
  check(EVP_PKEY_keygen_init(context.get()));
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_keygen(context.get(), &key));
  return PKeyHandle(key);
}

PKeyHandle privateKeyFromRaw(int type, ByteView raw) {
  // Checked before OpenSSL sees the bytes, so a wrong length is reported as incorrectKeySize and
  // not as a library failure.
  if (raw.size() != curve25519KeySize) fail(CryptoErrorCode::incorrectKeySize);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size());
  if (key == nullptr) fail(CryptoErrorCode::libraryFailure);
  return PKeyHandle(key);
}

PKeyHandle publicKeyFromRaw(int type, ByteView raw) {
  if (raw.size() != curve25519KeySize) fail(CryptoErrorCode::incorrectKeySize);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size());
  if (key == nullptr) fail(CryptoErrorCode::libraryFailure);
  return PKeyHandle(key);
}

// Going through the raw public bytes gives a separate key object that holds no private part.
PKeyHandle publicHalf(int type, const PKeyHandle& privateKey) { return publicKeyFromRaw(type, rawPublic(privateKey)); }

support::Bytes rawPublic(const PKeyHandle& key) {
  support::Bytes raw(curve25519KeySize);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = raw.size();
  check(EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length));
  if (length != curve25519KeySize) fail(CryptoErrorCode::libraryFailure);
  return raw;
}

SecretBytes rawPrivate(const PKeyHandle& key) {
  SecretBytes raw(curve25519KeySize);
  std::size_t length = raw.size();
  check(EVP_PKEY_get_raw_private_key(key.get(), raw.data(), &length));
  if (length != curve25519KeySize) fail(CryptoErrorCode::libraryFailure);
  return raw;
}

}  // namespace platform::crypto::detail
