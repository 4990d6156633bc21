/*
 * Builds and checks the signed proof a device sends when it asks to pair. The making side fills a
 * proof, signs the bytes that signedMessage lays out and returns the whole as JSON. The verifying
 * side decodes that JSON, runs its cheap comparisons first, rebuilds the same bytes and only then
 * checks the signature. Both sides must share signedMessage, since a layout difference of one byte
 * would make good proofs fail. Exceptions derived from std::exception that arise while making or
 * decoding become an empty result or a failure case.
 */
#include "KivoTransport/peer/pairing_authenticator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>

#include "Platform/crypto/secure_random.h"
#include "Support/json/codec.h"

namespace kivo::transport {

// The explicit length keeps the trailing zero: 26 visible characters plus one make 27. A
// string_view built from the literal alone would stop before that zero and change the signed
// bytes.
static_assert(MCPairingAuthenticator::pairingProofLabel.size() == 27 &&
              MCPairingAuthenticator::pairingProofLabel.back() == '\0');
static_assert(MCPairingAuthenticator::pairingIdentityLabel.size() == 30 &&
              MCPairingAuthenticator::pairingIdentityLabel.back() == '\0');

namespace {

// Shared by the whole process, so a test that sets it must clear it again.
std::atomic<bool> randomFails{false};

struct FailureText {
  InvitationProofFailure failure;
  std::string_view text;
};

// Read in both directions, so the texts must stay distinct and a new case needs its own row. The
// count must match the rows: a spare entry would be zero-initialised, and empty text would then
// map to missingHostChallenge.
constexpr std::array<FailureText, 8> failureTexts{{
    {InvitationProofFailure::missingHostChallenge, "the Mac has no active pairing challenge"},
    {InvitationProofFailure::missingContext, "the invitation carried no proof"},
    {InvitationProofFailure::malformedContext, "the proof could not be decoded"},
    {InvitationProofFailure::challengeMismatch, "the proof answered a different pairing challenge"},
    {InvitationProofFailure::replayedNonce, "the proof was already used"},
    {InvitationProofFailure::peerMismatch, "the proof was signed for a different device identity"},
    {InvitationProofFailure::invalidSignature, "the proof signature did not verify"},
    {InvitationProofFailure::unverifiableIdentity, "the device identity could not be formed"},
}};

}  // namespace

std::string encodeMCPairingInvitationProof(const MCPairingInvitationProof& proof) {
  return support::json::encode(proof);
}

MCPairingInvitationProof decodeMCPairingInvitationProof(std::string_view json) {
  return support::json::decode<MCPairingInvitationProof>(json);
}

std::string_view describe(InvitationProofFailure failure) {
  for (const FailureText& entry : failureTexts) {
    if (entry.failure == failure) return entry.text;
  }
  // Reached only for a value with no row in the table.
  return {};
}

std::optional<InvitationProofFailure> invitationProofFailure(std::string_view text) {
  for (const FailureText& entry : failureTexts) {
    if (entry.text == text) return entry.failure;
  }
  return std::nullopt;
}

std::optional<support::Bytes> MCPairingAuthenticator::randomBytes(std::size_t count) {
  if (randomFails.load()) return std::nullopt;
  try {
    return platform::crypto::randomBytes(count);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void MCPairingAuthenticator::failRandomBytesForTesting(bool fail) noexcept { randomFails.store(fail); }

// The parts are joined without separators or lengths, so their boundaries are clear only while the
// leading parts have fixed sizes. The peer identifier varies in length and therefore comes last.
// With a 64-character identifier the total is 27 + 32 + 32 + 32 + 64 = 187 bytes.
support::Bytes MCPairingAuthenticator::signedMessage(platform::crypto::ByteView hostChallenge,
                                                     platform::crypto::ByteView clientNonce,
                                                     platform::crypto::ByteView signingPublicKey,
                                                     std::string_view peerIdentifier) {
  // Sized once and filled by position: g++ 12 at -O3 misreads a chain of inserts into an empty
  // vector as writing past its end.
  support::Bytes message(pairingProofLabel.size() + hostChallenge.size() + clientNonce.size() +
                         signingPublicKey.size() + peerIdentifier.size());
  auto at = std::copy(pairingProofLabel.begin(), pairingProofLabel.end(), message.begin());
  at = std::copy(hostChallenge.begin(), hostChallenge.end(), at);
  at = std::copy(clientNonce.begin(), clientNonce.end(), at);
  at = std::copy(signingPublicKey.begin(), signingPublicKey.end(), at);
  std::copy(peerIdentifier.begin(), peerIdentifier.end(), at);
  return message;
}

std::optional<support::Bytes> MCPairingAuthenticator::makeInvitationContext(
    const platform::multipeer::MCPeerID& localPeerID, platform::crypto::ByteView hostChallenge,
    const platform::crypto::Ed25519PrivateKey& signingKey) {
  if (hostChallenge.size() != challengeSize) return std::nullopt;
  auto peerIdentifier = KivoPeerIdentity::archivedPeerIdentifier(localPeerID);
  if (!peerIdentifier) return std::nullopt;
  auto nonce = randomBytes(nonceSize);
  if (!nonce) return std::nullopt;
  try {
    MCPairingInvitationProof proof;
    proof.version = 1;
    proof.hostChallenge = support::Bytes(hostChallenge.begin(), hostChallenge.end());
    proof.clientNonce = std::move(*nonce);
    proof.signingPublicKey = signingKey.publicKey().rawRepresentation();
    proof.peerIdentifier = std::move(*peerIdentifier);
    // Signs the proof's own fields because the local nonce and identifier have been moved from by
    // now. It comes last since it covers the four fields set above it.
    proof.signature = signingKey.sign(
        signedMessage(proof.hostChallenge, proof.clientNonce, proof.signingPublicKey, proof.peerIdentifier));
    return support::Bytes::fromString(encodeMCPairingInvitationProof(proof));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

InvitationProofResult MCPairingAuthenticator::verifyInvitationContext(
    const std::optional<support::Bytes>& context, const platform::multipeer::MCPeerID& invitingPeerID,
    const std::optional<support::Bytes>& hostChallenge, std::set<support::Bytes>& usedNonces) {
  // Tested before the context, so an invitation lacking both reports the missing challenge.
  if (!hostChallenge || hostChallenge->size() != challengeSize) return InvitationProofFailure::missingHostChallenge;
  if (!context) return InvitationProofFailure::missingContext;
  // Exactly 16384 bytes are still decoded; 16385 are refused unparsed.
  if (context->size() > maximumContextBytes) return InvitationProofFailure::malformedContext;

  MCPairingInvitationProof proof;
  try {
    proof = decodeMCPairingInvitationProof(context->view());
  } catch (const std::exception&) {
    return InvitationProofFailure::malformedContext;
  }
  if (proof.version != 1) return InvitationProofFailure::malformedContext;
  if (proof.clientNonce.size() != nonceSize || proof.signingPublicKey.size() != platform::crypto::ed25519KeySize ||
      proof.signature.size() != platform::crypto::ed25519SignatureSize) {
    return InvitationProofFailure::malformedContext;
  }
  // The expected challenge is known to be 32 bytes, so equality also fixes the length of the
  // proof's copy.
  if (proof.hostChallenge != *hostChallenge) return InvitationProofFailure::challengeMismatch;
  if (usedNonces.contains(proof.clientNonce)) return InvitationProofFailure::replayedNonce;
  // Derived afresh from the peer that is inviting, so a proof made for another peer does not
  // match. A peer that cannot be archived counts as a mismatch too.
  const auto invitingIdentifier = KivoPeerIdentity::archivedPeerIdentifier(invitingPeerID);
  if (!invitingIdentifier || *invitingIdentifier != proof.peerIdentifier) return InvitationProofFailure::peerMismatch;

  // Any 32 bytes make a key here, as on the platform; a value off the curve verifies nothing
  // and fails as a bad signature below.
  std::optional<platform::crypto::Ed25519PublicKey> key;
  try {
    key = platform::crypto::Ed25519PublicKey::fromRawRepresentation(proof.signingPublicKey);
  } catch (const std::exception&) {
    return InvitationProofFailure::malformedContext;
  }
  const support::Bytes message =
      signedMessage(proof.hostChallenge, proof.clientNonce, proof.signingPublicKey, proof.peerIdentifier);
  if (!key->isValidSignature(proof.signature, message)) return InvitationProofFailure::invalidSignature;

  auto identity = KivoPeerIdentity::make(proof.signingPublicKey, invitingPeerID);
  if (!identity) return InvitationProofFailure::unverifiableIdentity;
  // Must stay after the last check: inserted earlier, a refused proof would use up its nonce and a
  // later valid attempt with it would be called a replay.
  usedNonces.insert(proof.clientNonce);
  return std::move(*identity);
}

}  // namespace kivo::transport
