// Ed25519 signatures (RFC 8032) with keys in their raw 32-byte forms: the
// private key is the 32-byte seed, the public key the encoded point.
// Key objects are immutable, cheap to copy and safe to share between threads.
// Signatures are libsodium's: its keys are plain bytes, so a process that only
// verifies (every start of the runner host checks several) pays no library
// set-up, where OpenSSL's key objects start its whole provider machinery first.
//
//   auto key = Ed25519PrivateKey::generate();
//   auto signature = key.sign(transcript);                     // 64 bytes
//   bool ok = key.publicKey().isValidSignature(signature, transcript);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/crypto/bytes.h"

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
  explicit Ed25519PublicKey(const std::array<std::uint8_t, ed25519KeySize>& raw) : raw_(raw) {}
  std::array<std::uint8_t, ed25519KeySize> raw_;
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
  // The expanded form libsodium signs with: the seed, then the public key.
  explicit Ed25519PrivateKey(std::shared_ptr<const SecretBytes> expanded) : expanded_(std::move(expanded)) {}
  std::shared_ptr<const SecretBytes> expanded_;
};

}  // namespace platform::crypto
