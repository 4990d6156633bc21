// The remote link's cryptography, with exact byte forms: 32-byte nonces, the session key
// (HKDF-SHA256 over the access token, salted with both nonces), the proof transcript, and
// ChaCha20-Poly1305 boxes bound to a sequence number (its 8 big-endian bytes are the
// associated data). Stateless: every input is an argument, so other clients of the library
// (the owned-host read client) use the same operations with their own keys and sequences.
//
//   auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce);
//   auto box = RemoteCrypto::seal(plaintext, 1, key);
//   auto plaintext = RemoteCrypto::open(box, 1, key);  // throws CryptoError on any change
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/hmac_sha256.h"
#include "Support/base64/base64.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct RemoteCrypto {
  RemoteCrypto() = delete;

  // The protocol's fixed words; both ends must use exactly these bytes.
  // The HKDF info of the session key (19 ASCII bytes).
  static constexpr std::string_view remoteKeyDerivationLabel = "kivo.remote.link.v2";
  // The first bytes of the host's and of the client's proof transcript (6 ASCII bytes each).
  static constexpr std::string_view serverProofRole = "server";
  static constexpr std::string_view clientProofRole = "client";

  static constexpr std::size_t nonceSize = 32;
  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t proofSize = 32;

  // 32 bytes from the secure random generator.
  static support::Bytes randomNonce();

  // HKDF-SHA256: the token's UTF-8 bytes as given, salt client nonce || server nonce (whatever
  // their lengths), info the derivation label, 32 bytes out.
  static platform::crypto::SecretBytes deriveSessionKey(std::string_view token, platform::crypto::ByteView clientNonce,
                                                        platform::crypto::ByteView serverNonce);

  // role || canonical upper-case session UUID text (36 bytes) || client nonce || server nonce.
  static support::Bytes proofTranscript(std::string_view role, const support::Uuid& sessionID,
                                        platform::crypto::ByteView clientNonce, platform::crypto::ByteView serverNonce);

  // HMAC-SHA256(key, transcript), and its constant-time check (false for any other length).
  static platform::crypto::HmacSha256Code makeProof(platform::crypto::ByteView key,
                                                    platform::crypto::ByteView transcript);
  static bool isValidProof(platform::crypto::ByteView proof, platform::crypto::ByteView key,
                           platform::crypto::ByteView transcript);

  // The associated data of a box: the sequence as 8 big-endian bytes.
  static std::array<std::uint8_t, 8> sequenceBytes(std::uint64_t sequence);

  // A combined box (12-byte random nonce || ciphertext || 16-byte tag); throws CryptoError.
  static support::Bytes seal(platform::crypto::ByteView plaintext, std::uint64_t sequence,
                             platform::crypto::ByteView key);
  // Throws CryptoError: incorrectParameterSize for fewer than 28 bytes, authenticationFailure
  // for another key, another sequence or altered bytes.
  static support::Bytes open(platform::crypto::ByteView box, std::uint64_t sequence, platform::crypto::ByteView key);
  // The same plaintext written into `plaintext` (empty after any failure), for a caller that
  // opens box after box into one buffer.
  static void open(platform::crypto::ByteView box, std::uint64_t sequence, platform::crypto::ByteView key,
                   support::Bytes& plaintext);
};

}  // namespace kivo
