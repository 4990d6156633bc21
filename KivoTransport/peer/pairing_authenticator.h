// Pairing proofs: the companion answers the Mac's advertised pairing challenge with a JSON
// document signed by its long-lived Ed25519 pairing key and naming its own peer ID; the Mac
// verifies it and learns the device's KivoPeerIdentity. The authenticator keeps no state: the
// caller owns the challenge and the set of client nonces already accepted, which a proof
// consumes only when every check passed.
//
//   auto context = MCPairingAuthenticator::makeInvitationContext(myPeer, challenge, signingKey);
//   auto verified = MCPairingAuthenticator::verifyInvitationContext(context, inviter, challenge, used);
//   if (!verified) log(describe(verified.failure()));
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "KivoTransport/peer/peer_identity.h"
#include "Platform/crypto/bytes.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/multipeer/peer_id.h"
#include "Support/base64/base64.h"
#include "Support/result/basic_result.h"

namespace kivo::transport {

// The invitation context a companion sends. Byte members are padded standard base64.
struct MCPairingInvitationProof {
  std::int64_t version = 1;
  support::Bytes hostChallenge;
  support::Bytes clientNonce;
  support::Bytes signingPublicKey;
  std::string peerIdentifier;
  support::Bytes signature;

  friend bool operator==(const MCPairingInvitationProof&, const MCPairingInvitationProof&) = default;
};
BOOST_DESCRIBE_STRUCT(MCPairingInvitationProof, (),
                      (version, hostChallenge, clientNonce, signingPublicKey, peerIdentifier, signature))

// Compact JSON; decoding ignores unknown members and throws support::json::DecodingError when
// one of the six is missing, of the wrong type or not valid base64.
std::string encodeMCPairingInvitationProof(const MCPairingInvitationProof& proof);
MCPairingInvitationProof decodeMCPairingInvitationProof(std::string_view json);

// Why a proof gives no identity. Each case's text is also its stored value.
enum class InvitationProofFailure {
  missingHostChallenge,
  missingContext,
  malformedContext,
  challengeMismatch,
  replayedNonce,
  peerMismatch,
  invalidSignature,
  unverifiableIdentity,
};

std::string_view describe(InvitationProofFailure failure);
// The case whose text is exactly `text`, or nothing.
std::optional<InvitationProofFailure> invitationProofFailure(std::string_view text);

using InvitationProofResult = support::BasicResult<KivoPeerIdentity, InvitationProofFailure>;

struct MCPairingAuthenticator {
  // Fixed ASCII labels ending in one zero byte, the same on every device: the first bytes of
  // every signed message, and of every identity hashed into a stable identifier.
  static constexpr std::string_view pairingProofLabel{"KivoTransport.PairProof.v1\0", 27};
  static constexpr std::string_view pairingIdentityLabel{"KivoTransport.PeerIdentity.v1\0", 30};

  // Proof members' sizes.
  static constexpr std::size_t challengeSize = 32;
  static constexpr std::size_t nonceSize = 32;
  // Invitation contexts larger than this are malformed without being parsed; a proof is
  // about 350 bytes.
  static constexpr std::size_t maximumContextBytes = 16 * 1024;

  // `count` bytes from the secure random generator, or nothing when it fails.
  static std::optional<support::Bytes> randomBytes(std::size_t count);
  // Tests: while set, randomBytes yields nothing.
  static void failRandomBytesForTesting(bool fail) noexcept;

  // Label, challenge, nonce, key, peer identifier (UTF-8), whatever their lengths.
  static support::Bytes signedMessage(platform::crypto::ByteView hostChallenge, platform::crypto::ByteView clientNonce,
                                      platform::crypto::ByteView signingPublicKey, std::string_view peerIdentifier);

  // The proof's JSON bytes, or nothing: a challenge that is not 32 bytes, a peer ID that cannot
  // be archived, no random nonce, or a failed signature.
  static std::optional<support::Bytes> makeInvitationContext(const platform::multipeer::MCPeerID& localPeerID,
                                                             platform::crypto::ByteView hostChallenge,
                                                             const platform::crypto::Ed25519PrivateKey& signingKey);

  // The inviting device's identity, or the first check that failed. `usedNonces` gains the
  // proof's nonce only when the identity is yielded.
  static InvitationProofResult verifyInvitationContext(const std::optional<support::Bytes>& context,
                                                       const platform::multipeer::MCPeerID& invitingPeerID,
                                                       const std::optional<support::Bytes>& hostChallenge,
                                                       std::set<support::Bytes>& usedNonces);
};

}  // namespace kivo::transport
