/*
 * Each key object wraps one OpenSSL key handle, and the factories and raw exports delegate to the
 * shared detail helpers with the X25519 algorithm id. Agreement joins this private handle with a
 * peer's public handle in a fresh derivation context, and failures leave as crypto error codes,
 * not as empty results.
 */
#include "Platform/crypto/x25519.h"

#include <openssl/evp.h>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {

X25519PublicKey X25519PublicKey::fromRawRepresentation(ByteView raw) {
  return X25519PublicKey(detail::publicKeyFromRaw(EVP_PKEY_X25519, raw));
}

support::Bytes X25519PublicKey::rawRepresentation() const { return detail::rawPublic(key_); }

X25519PrivateKey X25519PrivateKey::generate() { return X25519PrivateKey(detail::generateKey(EVP_PKEY_X25519)); }

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(ByteView raw) {
  return X25519PrivateKey(detail::privateKeyFromRaw(EVP_PKEY_X25519, raw));
}

SecretBytes X25519PrivateKey::rawRepresentation() const { return detail::rawPrivate(key_); }

X25519PublicKey X25519PrivateKey::publicKey() const {
  return X25519PublicKey(detail::publicHalf(EVP_PKEY_X25519, key_));
}

SecretBytes X25519PrivateKey::sharedSecret(const X25519PublicKey& peer) const {
  detail::PKeyContext context(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!context) detail::fail(CryptoErrorCode::libraryFailure);
  detail::check(EVP_PKEY_derive_init(context.get()));
  // A peer that OpenSSL will not accept is reported as a key agreement failure, unlike a context
  // that could not be allocated.
  if (EVP_PKEY_derive_set_peer(context.get(), peer.key_.get()) != 1) {
    detail::fail(CryptoErrorCode::keyAgreementFailure);
  }
  SecretBytes secret(x25519KeySize);
  // The length is read as the buffer's capacity and overwritten with the bytes produced, so it
  // must start at 32 and is compared with 32 again afterwards.
  std::size_t length = secret.size();
  // OpenSSL refuses an all-zero result (a small-order peer point).
  if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != x25519KeySize) {
    detail::fail(CryptoErrorCode::keyAgreementFailure);
  }
  return secret;
}

}  // namespace platform::crypto
