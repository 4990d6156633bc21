/*
 * Creates, imports and uses Ed25519 keys through libsodium. A private key is kept in libsodium's
 * expanded form of 64 bytes, the 32-byte seed followed by the 32-byte public key, so exporting it
 * or getting its public key only copies one half. Raw keys have their length checked on import,
 * because libsodium receives pointers without sizes.
 */
#include "Platform/crypto/ed25519.h"

#include <sodium.h>

#include <algorithm>

#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/secure_random.h"

namespace platform::crypto {
namespace {

static_assert(crypto_sign_PUBLICKEYBYTES == ed25519KeySize);
static_assert(crypto_sign_SEEDBYTES == ed25519KeySize);
static_assert(crypto_sign_BYTES == ed25519SignatureSize);
// The slicing in rawRepresentation and publicKey relies on this: both cut the expanded key at
// ed25519KeySize.
static_assert(crypto_sign_SECRETKEYBYTES == 2 * ed25519KeySize);

// libsodium picks its implementations once per process; every call waits
// for that, and only the first does any work.
void requireSodium() {
  // sodium_init returns 1 when already initialised, which is also success; only a negative result
  // fails. The outcome is kept for the life of the process, so after a failure each later call
  // throws too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw CryptoError(CryptoErrorCode::libraryFailure);
}

// libsodium reads the message through a pointer even when it is empty.
const unsigned char* messageData(ByteView message) noexcept {
  // Static, so that the pointer stays valid after the return.
  static constexpr unsigned char nothing = 0;
  return message.empty() ? &nothing : message.data();
}

// The seed must be exactly 32 bytes, which both callers ensure.
std::shared_ptr<const SecretBytes> expandedFromSeed(ByteView seed) {
  requireSodium();
  auto expanded = std::make_shared<SecretBytes>(crypto_sign_SECRETKEYBYTES);
  // libsodium insists on writing the public key separately; this copy is dropped because the
  // expanded key already ends with it.
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
  if (crypto_sign_seed_keypair(publicKey.data(), expanded->data(), seed.data()) != 0) {
    throw CryptoError(CryptoErrorCode::libraryFailure);
  }
  return expanded;
}

}  // namespace

Ed25519PublicKey Ed25519PublicKey::fromRawRepresentation(ByteView raw) {
  if (raw.size() != ed25519KeySize) throw CryptoError(CryptoErrorCode::incorrectKeySize);
  std::array<std::uint8_t, ed25519KeySize> key{};
  std::copy(raw.begin(), raw.end(), key.begin());
  return Ed25519PublicKey(key);
}

support::Bytes Ed25519PublicKey::rawRepresentation() const { return support::Bytes(raw_.begin(), raw_.end()); }

bool Ed25519PublicKey::isValidSignature(ByteView signature, ByteView message) const {
  // A wrong length is simply an invalid signature, not an error, and must be caught before
  // libsodium reads 64 bytes.
  if (signature.size() != ed25519SignatureSize) return false;
  requireSodium();
  return crypto_sign_verify_detached(signature.data(), messageData(message), message.size(), raw_.data()) == 0;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  // Held as SecretBytes, so the seed is wiped when this function returns.
  const SecretBytes seed = randomSecret(ed25519KeySize);
  return Ed25519PrivateKey(expandedFromSeed(seed));
}

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(ByteView raw) {
  if (raw.size() != ed25519KeySize) throw CryptoError(CryptoErrorCode::incorrectKeySize);
  return Ed25519PrivateKey(expandedFromSeed(raw));
}

SecretBytes Ed25519PrivateKey::rawRepresentation() const {
  return SecretBytes(expanded_->begin(), expanded_->begin() + ed25519KeySize);
}

Ed25519PublicKey Ed25519PrivateKey::publicKey() const {
  std::array<std::uint8_t, ed25519KeySize> key{};
  std::copy(expanded_->begin() + ed25519KeySize, expanded_->end(), key.begin());
  return Ed25519PublicKey(key);
}

support::Bytes Ed25519PrivateKey::sign(ByteView message) const {
  requireSodium();
  support::Bytes signature(ed25519SignatureSize);
  // The null pointer declines the signature's length, which is fixed at 64 bytes.
  if (crypto_sign_detached(signature.data(), nullptr, messageData(message), message.size(), expanded_->data()) != 0) {
    throw CryptoError(CryptoErrorCode::libraryFailure);
  }
  return signature;
}

}  // namespace platform::crypto
