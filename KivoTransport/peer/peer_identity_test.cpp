/*
 * Checks the derived identifiers against hashes computed separately, then equality, the refusals
 * of make, the fingerprint, the format check and the JSON form. Identities made from real peers
 * cover the derivation, while hand-written ones reach values that make would not produce, such as
 * short or upper-case identifiers.
 */
#include "KivoTransport/peer/peer_identity.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "KivoTransport/peer/pairing_authenticator.h"
#include "Platform/crypto/ed25519.h"
#include "Support/hex/hex.h"
#include "Support/json/error.h"

namespace kivo::transport {
namespace {

using platform::multipeer::MCPeerID;

TEST(KivoPeerIdentity, DerivesFromLabelKeyAndArchivedPeerIdentifier) {
  const MCPeerID peer("Ada's iPhone");
  // Any 32 bytes will do as a key here, because make checks the length and does not verify the
  // key.
  const support::Bytes key(32, 7);
  const auto identity = KivoPeerIdentity::make(key, peer);
  ASSERT_TRUE(identity);

  const auto archive = peer.archive();
  ASSERT_TRUE(archive.ok());
  const std::string peerIdentifier = support::hex::encodeHex(platform::crypto::sha256(archive.value()));
  EXPECT_EQ(identity->peerIdentifier, peerIdentifier);
  EXPECT_EQ(KivoPeerIdentity::archivedPeerIdentifier(peer), peerIdentifier);

  // Rebuilds the hash input by hand as label, raw key and hexadecimal peer identifier. One digest
  // over the joined text must equal the one make builds in three updates.
  std::string hashed(MCPairingAuthenticator::pairingIdentityLabel);
  hashed.append(std::string(32, '\x07'));
  hashed.append(peerIdentifier);
  EXPECT_EQ(identity->stableIdentifier,
            support::hex::encodeHex(platform::crypto::sha256(platform::crypto::bytesOf(hashed))));
  EXPECT_TRUE(identity->hasValidFormat());
}

TEST(KivoPeerIdentity, SameKeyAndPeerAgreeWhileAnotherPeerDiffersInBothFields) {
  const support::Bytes key = platform::crypto::Ed25519PrivateKey::generate().publicKey().rawRepresentation();
  const MCPeerID peer("Phone");
  // Unarchiving gives a second object for the same peer, while a fresh MCPeerID with the same name
  // is a different peer, so the name alone does not decide the identity.
  const auto copy = MCPeerID::unarchive(peer.archive().value());
  ASSERT_TRUE(copy.ok());
  const auto a = KivoPeerIdentity::make(key, peer);
  const auto b = KivoPeerIdentity::make(key, copy.value());
  const auto other = KivoPeerIdentity::make(key, MCPeerID("Phone"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::hash<KivoPeerIdentity>{}(*a), std::hash<KivoPeerIdentity>{}(*b));
  EXPECT_NE(a->stableIdentifier, other->stableIdentifier);
  EXPECT_NE(a->peerIdentifier, other->peerIdentifier);
  // The equal pair collapses into one element, leaving two. The extra parentheses keep the commas
  // in the braces from splitting the macro's arguments.
  EXPECT_EQ((std::unordered_set<KivoPeerIdentity>{*a, *b, *other}.size()), 2u);
}

TEST(KivoPeerIdentity, NothingForAWrongKeyLengthOrAnUnarchivablePeer) {
  const MCPeerID peer("Phone");
  // Lengths of 31 and 33 sit on either side of the required 32.
  EXPECT_FALSE(KivoPeerIdentity::make(support::Bytes(31, 1), peer));
  EXPECT_FALSE(KivoPeerIdentity::make(support::Bytes(33, 1), peer));
  // A peer with this 64-character name cannot be archived. The key in the last check has the right
  // length, so the refusal there comes from the peer.
  const MCPeerID tooLong(std::string(64, 'n'));
  EXPECT_FALSE(KivoPeerIdentity::archivedPeerIdentifier(tooLong));
  EXPECT_FALSE(KivoPeerIdentity::make(support::Bytes(32, 1), tooLong));
}

TEST(KivoPeerIdentity, HexByteStringsWriteEachByteWithTwoDigits) {
  // The braces zero the whole digest, so the untouched last byte must come out as "00", not "0" or
  // nothing.
  platform::crypto::Sha256Digest digest{};
  digest[0] = 0x0a;
  digest[1] = 0xff;
  const auto pieces = KivoPeerIdentity::hexByteStrings(digest);
  ASSERT_EQ(pieces.size(), 32u);
  EXPECT_EQ(pieces[0], "0a");
  EXPECT_EQ(pieces[1], "ff");
  EXPECT_EQ(pieces[31], "00");
}

TEST(KivoPeerIdentity, ShortFingerprintGroupsTheFirstTwelveCharacters) {
  struct Row {
    std::string stableIdentifier;
    std::string fingerprint;
  };
  // The first row has the full 64 characters, 12 plus 52, and the rest are cut off. The shorter
  // rows show that a dash appears only between characters.
  const std::vector<Row> rows = {
      {"0a1b2c3d4e5f" + std::string(52, '0'), "0A1B-2C3D-4E5F"},
      {"abcde", "ABCD-E"},
      {"abcd", "ABCD"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ((KivoPeerIdentity{row.stableIdentifier, ""}).shortFingerprint(), row.fingerprint) << row.stableIdentifier;
  }
}

TEST(KivoPeerIdentity, FormatCheckWantsSixtyFourLowerCaseHexDigitsInBothFields) {
  const std::string good(64, 'a');
  struct Row {
    std::string stable;
    std::string peer;
    bool valid;
  };
  // Each failing row breaks one rule: upper case, one digit too few, one too many, a letter beyond
  // f, and an empty field.
  const std::vector<Row> rows = {
      {good, good, true},
      {std::string(64, 'A'), good, false},
      {good, std::string(63, 'a'), false},
      {good, std::string(65, 'a'), false},
      {good, std::string(63, 'a') + "g", false},
      {"", good, false},
  };
  for (const Row& row : rows) EXPECT_EQ((KivoPeerIdentity{row.stable, row.peer}).hasValidFormat(), row.valid);
}

TEST(KivoPeerIdentity, JsonNeedsBothTextsAndChecksNothingElse) {
  const KivoPeerIdentity identity{std::string(64, 'a'), std::string(64, 'b')};
  const std::string json = encodeKivoPeerIdentity(identity);
  // Comparing the exact text also fixes the member order, stableIdentifier before peerIdentifier.
  EXPECT_EQ(json, R"({"stableIdentifier":")" + std::string(64, 'a') + R"(","peerIdentifier":")" + std::string(64, 'b') +
                      "\"}");
  EXPECT_EQ(decodeKivoPeerIdentity(json), identity);

  // Swapped order and an extra member are accepted, and the malformed values are kept as given;
  // only hasValidFormat turns them down.
  const auto decoded = decodeKivoPeerIdentity(R"({"peerIdentifier":"x","stableIdentifier":"ABC","more":1})");
  EXPECT_EQ(decoded, (KivoPeerIdentity{"ABC", "x"}));
  EXPECT_FALSE(decoded.hasValidFormat());
  // A missing member and a number in place of a text both throw, so no half-filled identity is
  // returned.
  EXPECT_THROW(decodeKivoPeerIdentity(R"({"stableIdentifier":"a"})"), support::json::DecodingError);
  EXPECT_THROW(decodeKivoPeerIdentity(R"({"stableIdentifier":"a","peerIdentifier":1})"), support::json::DecodingError);
}

}  // namespace
}  // namespace kivo::transport
