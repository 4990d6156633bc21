/*
 * Exercises pairing proofs from both ends: the byte layout, making, refusal, acceptance and the
 * JSON and text conversions. The Pairing fixture supplies a matching key, peer, challenge and
 * nonce set, and the tests start from a valid proof and alter it. The refusal test is a table
 * whose rows each change an otherwise good invitation, then compare the reported failure and
 * confirm that the nonce set did not move. Two failure switches, for random bytes and for
 * archiving, outlive the call that sets them, so the test using them turns them off again.
 */
#include "KivoTransport/peer/pairing_authenticator.h"

#include <gtest/gtest.h>

#include <functional>

#include "Platform/crypto/sha256.h"
#include "Support/hex/hex.h"

namespace kivo::transport {
namespace {

using platform::crypto::Ed25519PrivateKey;
using platform::multipeer::MCPeerID;

support::Bytes filled(std::size_t count, std::uint8_t value) { return support::Bytes(count, value); }

std::string textOf(const support::Bytes& bytes) { return std::string(bytes.view()); }

// A companion with its key and peer ID and a Mac with its challenge and used nonces.
struct Pairing {
  // Generated anew for each fixture, so a proof from one Pairing does not carry the key of
  // another.
  Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  MCPeerID phone{"Ada's iPhone"};
  // The table refers to this value: a row that uses 0x43 at the same length differs in content
  // alone.
  support::Bytes challenge = filled(32, 0x42);
  std::set<support::Bytes> used;

  // Each call makes a new proof with a new random nonce, and the result has already been through
  // JSON once. Two calls therefore do not return equal proofs.
  MCPairingInvitationProof proof() const {
    auto context = MCPairingAuthenticator::makeInvitationContext(phone, challenge, key);
    EXPECT_TRUE(context.has_value());
    // EXPECT_TRUE records a failure but carries on, so the conditional avoids dereferencing an
    // empty optional.
    return decodeMCPairingInvitationProof(context ? context->view() : "");
  }
  // Signs `proof` again with `signer` over its current fields.
  static support::Bytes resigned(MCPairingInvitationProof proof, const Ed25519PrivateKey& signer) {
    // The proof was taken by value, so the caller's copy keeps its old signature. Signing after
    // the change leaves the changed field as the only fault, which shows that its own check
    // refuses it and not the signature check. The embedded public key is left alone even when the
    // signer holds a different one.
    proof.signature = signer.sign(MCPairingAuthenticator::signedMessage(proof.hostChallenge, proof.clientNonce,
                                                                        proof.signingPublicKey, proof.peerIdentifier));
    return support::Bytes::fromString(encodeMCPairingInvitationProof(proof));
  }
  // Passes the fixture's own nonce set, so an accepted proof affects later calls on the same
  // Pairing.
  InvitationProofResult verify(const std::optional<support::Bytes>& context, const MCPeerID& inviter) {
    return MCPairingAuthenticator::verifyInvitationContext(context, inviter, challenge, used);
  }
};

TEST(MCPairingAuthenticator, LabelsHaveTheirWidthsAndEndInOneZeroByte) {
  for (const std::string_view label :
       {MCPairingAuthenticator::pairingProofLabel, MCPairingAuthenticator::pairingIdentityLabel}) {
    EXPECT_EQ(label.back(), '\0');
    // The first zero being the last byte proves there is no earlier one.
    EXPECT_EQ(label.find('\0'), label.size() - 1);
  }
  EXPECT_EQ(MCPairingAuthenticator::pairingProofLabel.size(), 27u);
  EXPECT_EQ(MCPairingAuthenticator::pairingIdentityLabel.size(), 30u);
}

TEST(MCPairingAuthenticator, SignedMessageLaysOutItsPartsAtFixedOffsets) {
  const std::string peer(64, 'a');
  const support::Bytes message =
      MCPairingAuthenticator::signedMessage(filled(32, 1), filled(32, 2), filled(32, 3), peer);
  // 27 label bytes, three parts of 32 and a 64-byte peer identifier. This must be an ASSERT
  // because the slices below would run past the end of a shorter message.
  ASSERT_EQ(message.size(), 187u);
  EXPECT_EQ(textOf(support::Bytes(message.begin(), message.begin() + 27)), MCPairingAuthenticator::pairingProofLabel);
  // The parts start at 27, 59, 91 and 123, each 32 bytes after the one before once the label is
  // passed. The fills 1, 2 and 3 differ, so two swapped parts would show.
  EXPECT_EQ(support::Bytes(message.begin() + 27, message.begin() + 59), filled(32, 1));
  EXPECT_EQ(support::Bytes(message.begin() + 59, message.begin() + 91), filled(32, 2));
  EXPECT_EQ(support::Bytes(message.begin() + 91, message.begin() + 123), filled(32, 3));
  EXPECT_EQ(textOf(support::Bytes(message.begin() + 123, message.end())), peer);
  // Other lengths are appended as given.
  EXPECT_EQ(MCPairingAuthenticator::signedMessage(filled(1, 1), {}, filled(2, 3), "xy").size(), 27u + 1 + 2 + 2);
}

TEST(MCPairingAuthenticator, MadeProofCarriesTheChallengeKeyAndOwnPeerIdentifier) {
  Pairing pairing;
  const MCPairingInvitationProof proof = pairing.proof();
  EXPECT_EQ(proof.version, 1);
  EXPECT_EQ(proof.hostChallenge, pairing.challenge);
  EXPECT_EQ(proof.clientNonce.size(), 32u);
  EXPECT_EQ(proof.signingPublicKey, pairing.key.publicKey().rawRepresentation());
  EXPECT_EQ(proof.peerIdentifier, KivoPeerIdentity::archivedPeerIdentifier(pairing.phone));
  // Rebuilds the message from the decoded fields, so it also shows that the signed bytes survive
  // the trip through JSON.
  EXPECT_TRUE(pairing.key.publicKey().isValidSignature(
      proof.signature, MCPairingAuthenticator::signedMessage(proof.hostChallenge, proof.clientNonce,
                                                             proof.signingPublicKey, proof.peerIdentifier)));
  // A second proof from the same fixture must differ in its nonce, or the verifier would take it
  // for a replay once the first was accepted.
  EXPECT_NE(pairing.proof().clientNonce, proof.clientNonce);
}

TEST(MCPairingAuthenticator, MakingYieldsNothingWhenAnInputFails) {
  Pairing pairing;
  // 31 and 33 sit on either side of the one accepted length, 32.
  EXPECT_FALSE(MCPairingAuthenticator::makeInvitationContext(pairing.phone, filled(31, 1), pairing.key));
  EXPECT_FALSE(MCPairingAuthenticator::makeInvitationContext(pairing.phone, filled(33, 1), pairing.key));
  // The checks up to the reset use EXPECT and not ASSERT, so a failed one still reaches the line
  // that turns the switch off. Left on, it would make later tests in the process fail.
  MCPairingAuthenticator::failRandomBytesForTesting(true);
  EXPECT_FALSE(MCPairingAuthenticator::makeInvitationContext(pairing.phone, pairing.challenge, pairing.key));
  EXPECT_FALSE(MCPairingAuthenticator::randomBytes(32));
  MCPairingAuthenticator::failRandomBytesForTesting(false);
  // Random bytes work again by now, so an empty result here comes from archiving.
  MCPeerID::failArchivingForTesting(true);
  EXPECT_FALSE(MCPairingAuthenticator::makeInvitationContext(pairing.phone, pairing.challenge, pairing.key));
  MCPeerID::failArchivingForTesting(false);
}

// One row per verification step: the change made to a valid invitation and the failure it
// must give.
TEST(MCPairingAuthenticator, EachVerificationStepRefusesWithItsFailure) {
  struct Row {
    const char* step;
    // Receives references to the inputs of one verification, in the order pairing, context,
    // challenge, inviter, and edits them in place. The challenge is a separate optional, so a row
    // can remove or resize it while the pairing still makes proofs with its own.
    std::function<void(Pairing&, std::optional<support::Bytes>&, std::optional<support::Bytes>& challenge, MCPeerID&)>
        change;
    InvitationProofFailure failure;
    std::string_view text;
  };
  // Has the same display name as the fixture's phone, so the mismatch expected below shows that
  // the identifier rests on more than the name.
  const MCPeerID otherPeer("Ada's iPhone");
  const std::vector<Row> rows = {
      {"no challenge", [](auto&, auto&, auto& challenge, auto&) { challenge.reset(); },
       InvitationProofFailure::missingHostChallenge, "the Mac has no active pairing challenge"},
      {"31-byte challenge", [](auto&, auto&, auto& challenge, auto&) { challenge = filled(31, 0x42); },
       InvitationProofFailure::missingHostChallenge, "the Mac has no active pairing challenge"},
      {"33-byte challenge",
       [](auto&, auto& context, auto& challenge, auto&) {
         // Both inputs are bad here, which pins the order: the challenge is judged before the
         // absent context.
         challenge = filled(33, 0x42);
         context.reset();
       },
       InvitationProofFailure::missingHostChallenge, "the Mac has no active pairing challenge"},
      {"no context", [](auto&, auto& context, auto&, auto&) { context.reset(); },
       InvitationProofFailure::missingContext, "the invitation carried no proof"},
      {"empty", [](auto&, auto& context, auto&, auto&) { context = support::Bytes(); },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"not JSON", [](auto&, auto& context, auto&, auto&) { context = support::Bytes::fromString("{nope"); },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"member missing",
       [](Pairing& p, auto& context, auto&, auto&) {
         std::string text = encodeMCPairingInvitationProof(p.proof());
         // The pattern with its quotes is 11 characters long. The renamed member is ignored as
         // unknown, which leaves the real one missing.
         text.replace(text.find("\"signature\""), 11, "\"signatures\"");
         context = support::Bytes::fromString(text);
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"bad base64",
       [](Pairing& p, auto& context, auto&, auto&) {
         std::string text = encodeMCPairingInvitationProof(p.proof());
         // The searched text is 15 characters long, so the star lands as the first character of
         // the value. It is outside the base64 alphabet. The search relies on the encoder putting
         // no space after the colon.
         text.insert(text.find("\"clientNonce\":\"") + 15, "*");
         context = support::Bytes::fromString(text);
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"version 2",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         proof.version = 2;
         // Signed again so that the version alone is at fault.
         context = Pairing::resigned(proof, p.key);
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"63-byte signature",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         // The shortened signature still encodes as valid base64, so decoding succeeds and the
         // length check is what refuses it.
         proof.signature.pop_back();
         context = support::Bytes::fromString(encodeMCPairingInvitationProof(proof));
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"31-byte nonce",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         proof.clientNonce.pop_back();
         // The signature matches the 31-byte nonce, so only the length check stands in the way.
         context = Pairing::resigned(proof, p.key);
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"oversized context",
       [](auto&, auto& context, auto&, auto&) {
         // One byte over the limit, 16385 in all.
         context = support::Bytes(MCPairingAuthenticator::maximumContextBytes + 1, ' ');
       },
       InvitationProofFailure::malformedContext, "the proof could not be decoded"},
      {"other challenge with a bad signature too",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         proof.hostChallenge = filled(32, 0x43);
         // Flipping one bit adds a second fault. Were the signature checked first, the row would
         // report invalidSignature instead of challengeMismatch.
         proof.signature[0] ^= 1;
         context = support::Bytes::fromString(encodeMCPairingInvitationProof(proof));
       },
       InvitationProofFailure::challengeMismatch, "the proof answered a different pairing challenge"},
      {"nonce already used",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         // Marks the nonce as used before verification; the flipped signature bit then shows that
         // the replay check comes first.
         p.used.insert(proof.clientNonce);
         proof.signature[0] ^= 1;
         context = support::Bytes::fromString(encodeMCPairingInvitationProof(proof));
       },
       InvitationProofFailure::replayedNonce, "the proof was already used"},
      {"another inviting peer", [&](auto&, auto&, auto&, MCPeerID& inviter) { inviter = otherPeer; },
       InvitationProofFailure::peerMismatch, "the proof was signed for a different device identity"},
      {"inviting peer cannot be archived",
       [](auto&, auto&, auto&, MCPeerID& inviter) { inviter = MCPeerID(std::string(64, 'x')); },
       InvitationProofFailure::peerMismatch, "the proof was signed for a different device identity"},
      {"key off the curve",
       [](Pairing& p, auto& context, auto&, auto&) {
         auto proof = p.proof();
         // The 64 hex digits decode to 32 bytes, so the key passes the length check and is refused
         // only at the signature.
         proof.signingPublicKey =
             *support::hex::decodeHex("0200000000000000000000000000000000000000000000000000000000000000");
         context = Pairing::resigned(proof, p.key);
       },
       InvitationProofFailure::invalidSignature, "the proof signature did not verify"},
      {"signed by another key",
       [](Pairing& p, auto& context, auto&, auto&) {
         // The proof still names the fixture's public key while the signature comes from a new
         // one.
         context = Pairing::resigned(p.proof(), Ed25519PrivateKey::generate());
       },
       InvitationProofFailure::invalidSignature, "the proof signature did not verify"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    // A new fixture for each row keeps nonces and keys from leaking into the next.
    Pairing pairing;
    std::optional<support::Bytes> context = support::Bytes::fromString(encodeMCPairingInvitationProof(pairing.proof()));
    std::optional<support::Bytes> challenge = pairing.challenge;
    MCPeerID inviter = pairing.phone;
    row.change(pairing, context, challenge, inviter);
    // Copied after the change, because one row adds a nonce itself and that must not look like the
    // verifier's doing.
    const auto usedBefore = pairing.used;
    // Calls the authenticator directly, since the fixture's verify would pass its own challenge
    // and ignore the row's.
    const auto result = MCPairingAuthenticator::verifyInvitationContext(context, inviter, challenge, pairing.used);
    // The failure is read next, so an unexpected success has to end the test here.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure(), row.failure);
    EXPECT_EQ(describe(result.failure()), row.text);
    EXPECT_EQ(pairing.used, usedBefore);
  }
}

TEST(MCPairingAuthenticator, AcceptedProofYieldsTheIdentityAndConsumesItsNonceOnly) {
  Pairing pairing;
  // One context serves three attempts: refused for the wrong inviter, accepted, then refused as a
  // replay.
  const auto context = MCPairingAuthenticator::makeInvitationContext(pairing.phone, pairing.challenge, pairing.key);
  const auto nonce = decodeMCPairingInvitationProof(context->view()).clientNonce;

  // Refused first for another inviter: the nonce stays fresh and the same proof passes after.
  EXPECT_EQ(pairing.verify(context, MCPeerID("Eve")).failure(), InvitationProofFailure::peerMismatch);
  EXPECT_TRUE(pairing.used.empty());
  const auto first = pairing.verify(context, pairing.phone);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, KivoPeerIdentity::make(pairing.key.publicKey().rawRepresentation(), pairing.phone));
  // Comparing whole sets shows that the accepted nonce went in and nothing else did.
  EXPECT_EQ(pairing.used, std::set<support::Bytes>{nonce});
  EXPECT_EQ(pairing.verify(context, pairing.phone).failure(), InvitationProofFailure::replayedNonce);
}

TEST(MCPairingAuthenticator, ArchivedPeerIdentityRunsThroughAnUnarchivedCopy) {
  Pairing pairing;
  // The copy stands for a peer rebuilt from its archived bytes. It passes because verification
  // compares archived identifiers and not the peer objects themselves.
  const auto copy = MCPeerID::unarchive(pairing.phone.archive().value());
  ASSERT_TRUE(copy.ok());
  const auto context = MCPairingAuthenticator::makeInvitationContext(pairing.phone, pairing.challenge, pairing.key);
  EXPECT_TRUE(pairing.verify(context, copy.value()).ok());
}

TEST(InvitationProofFailure, EachTextRebuildsItsCaseAndNoOtherTextDoes) {
  for (auto failure : {InvitationProofFailure::missingHostChallenge, InvitationProofFailure::missingContext,
                       InvitationProofFailure::malformedContext, InvitationProofFailure::challengeMismatch,
                       InvitationProofFailure::replayedNonce, InvitationProofFailure::peerMismatch,
                       InvitationProofFailure::invalidSignature, InvitationProofFailure::unverifiableIdentity}) {
    // Going to text and back would give the wrong case if two rows shared a text, as the lookup
    // returns the first match.
    EXPECT_EQ(invitationProofFailure(describe(failure)), failure);
  }
  EXPECT_EQ(describe(InvitationProofFailure::unverifiableIdentity), "the device identity could not be formed");
  // Differs from the stored text only in its capital T, so matching is case-sensitive.
  EXPECT_FALSE(invitationProofFailure("The proof was already used"));
  EXPECT_FALSE(invitationProofFailure(""));
}

TEST(MCPairingInvitationProof, DecodesIgnoringUnknownMembersAndRoundTrips) {
  Pairing pairing;
  const MCPairingInvitationProof proof = pairing.proof();
  EXPECT_EQ(decodeMCPairingInvitationProof(encodeMCPairingInvitationProof(proof)), proof);
  std::string text = encodeMCPairingInvitationProof(proof);
  // Position 1 is just after the opening brace, and the trailing comma keeps the object valid.
  text.insert(1, "\"extra\":[1,2],");
  EXPECT_EQ(decodeMCPairingInvitationProof(text), proof);
  // The version is a string and the other five members are absent; either is reason enough to
  // throw.
  EXPECT_ANY_THROW(decodeMCPairingInvitationProof(R"({"version":"1"})"));
}

}  // namespace
}  // namespace kivo::transport
