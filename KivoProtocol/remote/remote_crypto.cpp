/*
 * Builds the remote link's session key, proofs and boxes from the platform's HKDF, HMAC and
 * ChaCha20-Poly1305 calls. The key from deriveSessionKey is what makeProof, seal and open are
 * meant to be given, and proofTranscript lays out the bytes a proof covers. Two ends agree only if
 * they pass the same values in the same order. No sequence is counted here, so the caller must
 * supply the number a box was sealed with.
 */
#include "KivoProtocol/remote/remote_crypto.h"

#include "Platform/crypto/chacha_poly.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/hkdf_sha256.h"
#include "Platform/crypto/secure_random.h"

namespace kivo {

namespace crypto = platform::crypto;

static_assert(RemoteCrypto::remoteKeyDerivationLabel.size() == 19);
static_assert(RemoteCrypto::serverProofRole.size() == 6 && RemoteCrypto::clientProofRole.size() == 6);
// With equal roles, the host's and the client's transcripts for one session would be the same
// bytes, and one end's proof would pass as the other's.
static_assert(RemoteCrypto::serverProofRole != RemoteCrypto::clientProofRole);

support::Bytes RemoteCrypto::randomNonce() { return crypto::randomBytes(nonceSize); }

crypto::SecretBytes RemoteCrypto::deriveSessionKey(std::string_view token, crypto::ByteView clientNonce,
                                                   crypto::ByteView serverNonce) {
  crypto::SecretBytes salt;
  salt.reserve(clientNonce.size() + serverNonce.size());
  // The client nonce goes first on both ends; swapping the two gives another salt and so another
  // key.
  salt.insert(salt.end(), clientNonce.begin(), clientNonce.end());
  salt.insert(salt.end(), serverNonce.begin(), serverNonce.end());
  return crypto::hkdfSha256(crypto::bytesOf(token), salt, crypto::bytesOf(remoteKeyDerivationLabel), keySize);
}

support::Bytes RemoteCrypto::proofTranscript(std::string_view role, const support::Uuid& sessionID,
                                             crypto::ByteView clientNonce, crypto::ByteView serverNonce) {
  support::Bytes transcript;
  transcript.reserve(role.size() + 36 + clientNonce.size() + serverNonce.size());
  transcript.insert(transcript.end(), role.begin(), role.end());
  const std::string id = sessionID.string();
  transcript.insert(transcript.end(), id.begin(), id.end());
  transcript.insert(transcript.end(), clientNonce.begin(), clientNonce.end());
  transcript.insert(transcript.end(), serverNonce.begin(), serverNonce.end());
  return transcript;
}

crypto::HmacSha256Code RemoteCrypto::makeProof(crypto::ByteView key, crypto::ByteView transcript) {
  return crypto::hmacSha256(key, transcript);
}

bool RemoteCrypto::isValidProof(crypto::ByteView proof, crypto::ByteView key, crypto::ByteView transcript) {
  return crypto::isValidHmacSha256(proof, key, transcript);
}

std::array<std::uint8_t, 8> RemoteCrypto::sequenceBytes(std::uint64_t sequence) {
  std::array<std::uint8_t, 8> bytes{};
  // Fills from the last byte back, lowest bits first: 0x0102 puts 02 in bytes[7] and 01 in
  // bytes[6], and the rest stay 0. The index is signed so that the loop can end at -1.
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence & 0xFF);
    sequence >>= 8;
  }
  return bytes;
}

support::Bytes RemoteCrypto::seal(crypto::ByteView plaintext, std::uint64_t sequence, crypto::ByteView key) {
  return crypto::chachaPolySeal(key, plaintext, sequenceBytes(sequence));
}

support::Bytes RemoteCrypto::open(crypto::ByteView box, std::uint64_t sequence, crypto::ByteView key) {
  // A box of exactly this overhead passes: it holds an empty plaintext.
  if (box.size() < crypto::chachaPolyOverhead)
    throw crypto::CryptoError(crypto::CryptoErrorCode::incorrectParameterSize);
  return crypto::chachaPolyOpen(key, box, sequenceBytes(sequence));
}

void RemoteCrypto::open(crypto::ByteView box, std::uint64_t sequence, crypto::ByteView key, support::Bytes& plaintext) {
  if (box.size() < crypto::chachaPolyOverhead) {
    // The caller reuses this buffer, so the previous box's plaintext must not stay in it when this
    // box is refused.
    plaintext.clear();
    throw crypto::CryptoError(crypto::CryptoErrorCode::incorrectParameterSize);
  }
  crypto::chachaPolyOpen(key, box, sequenceBytes(sequence), plaintext);
}

}  // namespace kivo
