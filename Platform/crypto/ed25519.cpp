#include "Platform/crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {
namespace {

detail::DigestContext newDigestContext() {
  detail::DigestContext context(EVP_MD_CTX_new());
  if (!context) detail::fail(CryptoErrorCode::libraryFailure);
  return context;
}

}  // namespace

Ed25519PublicKey Ed25519PublicKey::fromRawRepresentation(ByteView raw) {
  return Ed25519PublicKey(detail::publicKeyFromRaw(EVP_PKEY_ED25519, raw));
}

support::Bytes Ed25519PublicKey::rawRepresentation() const { return detail::rawPublic(key_); }

bool Ed25519PublicKey::isValidSignature(ByteView signature, ByteView message) const {
  if (signature.size() != ed25519SignatureSize) return false;
  const detail::DigestContext context = newDigestContext();
  bool valid =
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), detail::dataOf(message), message.size()) == 1;
  // A refused signature leaves reasons on OpenSSL's queue; they are not errors here.
  ERR_clear_error();
  return valid;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() { return Ed25519PrivateKey(detail::generateKey(EVP_PKEY_ED25519)); }

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(ByteView raw) {
  return Ed25519PrivateKey(detail::privateKeyFromRaw(EVP_PKEY_ED25519, raw));
}

SecretBytes Ed25519PrivateKey::rawRepresentation() const { return detail::rawPrivate(key_); }

Ed25519PublicKey Ed25519PrivateKey::publicKey() const {
  return Ed25519PublicKey(detail::publicHalf(EVP_PKEY_ED25519, key_));
}

support::Bytes Ed25519PrivateKey::sign(ByteView message) const {
  const detail::DigestContext context = newDigestContext();
  detail::check(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()));
  support::Bytes signature(ed25519SignatureSize);
  std::size_t length = signature.size();
  detail::check(EVP_DigestSign(context.get(), signature.data(), &length, detail::dataOf(message), message.size()));
  if (length != ed25519SignatureSize) detail::fail(CryptoErrorCode::libraryFailure);
  return signature;
}

}  // namespace platform::crypto
