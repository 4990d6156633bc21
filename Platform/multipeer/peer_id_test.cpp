/*
 * Checks that a peer's identity follows its token and not its name, through copies, hashing and
 * archiving, and that names are cut on character boundaries. The archive tests start from a real
 * archive and damage one property at a time, so each rejection can be traced to one rule of the
 * unarchiver. A last test covers the text form of session states.
 */
#include "Platform/multipeer/peer_id.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/multipeer/session_state.h"

namespace platform::multipeer {
namespace {

TEST(MCPeerID, EqualityIsIdentityNotDisplayName) {
  const MCPeerID a("Ada's Mac");
  const MCPeerID b("Ada's Mac");
  const MCPeerID copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.displayName(), b.displayName());
  // The copy hashes like a and equals it, so the set drops it; b has its own token and stays,
  // which leaves two.
  std::unordered_set<MCPeerID> set{a, b, copy};
  EXPECT_EQ(set.size(), 2u);
}

TEST(MCPeerID, FittingDisplayNameCutsWholeCharactersToTheByteLimit) {
  EXPECT_EQ(fittingDisplayName("short"), "short");
  const std::string ascii(70, 'a');
  EXPECT_EQ(fittingDisplayName(ascii), std::string(63, 'a'));
  // 48 characters of three bytes each: 144 bytes, cut to 21 whole characters (63 bytes).
  std::string wide;
  for (int i = 0; i < 48; ++i) wide += "\u00e9\u0301";  // e-acute plus a combining accent: 4 bytes, one character
  const std::string fitted = fittingDisplayName(wide);
  EXPECT_LE(fitted.size(), MCPeerID::maximumDisplayNameBytes);
  EXPECT_EQ(fitted.size() % 4, 0u);
  // 63 / 4 leaves room for 15 whole characters, or 60 bytes; a sixteenth would need 64.
  EXPECT_EQ(fitted.size(), 60u);
}

TEST(MCPeerIDArchive, RoundTripsToAnEqualPeerAndTheSameBytes) {
  const MCPeerID peer("Ada's Mac \u00e9");
  auto archive = peer.archive();
  ASSERT_TRUE(archive.ok());
  auto again = peer.archive();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(archive.value(), again.value());
  auto restored = MCPeerID::unarchive(archive.value());
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(restored.value(), peer);
  EXPECT_EQ(restored->displayName(), peer.displayName());
  EXPECT_EQ(std::hash<MCPeerID>{}(restored.value()), std::hash<MCPeerID>{}(peer));
  // A restored peer archives to the very bytes it came from, as after a restart.
  auto rearchived = restored->archive();
  ASSERT_TRUE(rearchived.ok());
  EXPECT_EQ(rearchived.value(), archive.value());
  // A new peer of the same name draws a new token, so even its restored archive differs from peer.
  EXPECT_FALSE(MCPeerID::unarchive(MCPeerID("Ada's Mac \u00e9").archive().value()).value() == peer);
}

TEST(MCPeerIDArchive, UnarchiverTakesNothingButAnExactArchive) {
  const support::Bytes good = MCPeerID("Mac").archive().value();
  struct Case {
    const char* what;
    support::Bytes bytes;
  };
  auto with = [&](std::size_t index, std::uint8_t value) {
    support::Bytes bytes = good;
    bytes[index] = value;
    return bytes;
  };
  support::Bytes trailing = good;
  trailing.push_back('x');
  // The length byte still says 3 while two name bytes remain, so 24 bytes arrive where 25 are
  // expected.
  support::Bytes truncated(good.begin(), good.end() - 1);
  support::Bytes longName = good;
  // Offset 21 holds the name length. It is set to 64 and 64 name bytes follow, so the archive
  // agrees with itself and only the 63-byte limit can reject it.
  longName[21] = 64;
  longName.resize(22);
  longName.insert(longName.end(), 64, 'a');
  const Case cases[] = {
      {"empty", {}},
      {"header only", support::Bytes(good.begin(), good.begin() + 22)},
      {"magic", with(0, 'X')},
      {"version", with(4, 2)},
      {"empty name",
       [&] {
         // The header alone with a length of 0 has a consistent size, so the check for an empty
         // name is what rejects it.
         support::Bytes b(good.begin(), good.begin() + 22);
         b[21] = 0;
         return b;
       }()},
      {"ill-formed name", with(22, 0xC0)},
      {"trailing byte", trailing},
      {"truncated name", truncated},
      {"name over the limit", longName},
  };
  for (const Case& c : cases) {
    auto result = MCPeerID::unarchive(c.bytes);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.failure().domain(), MCPeerID::errorDomain) << c.what;
    EXPECT_EQ(result.failure().code(), 3) << c.what;
  }
}

TEST(MCPeerIDArchive, FailsForAnOverlongNameAndWhileTheTestHookIsSet) {
  EXPECT_EQ(MCPeerID(std::string(64, 'a')).archive().failure().code(), 1);
  MCPeerID::failArchivingForTesting(true);
  auto failed = MCPeerID("Mac").archive();
  // The flag is shared by the whole process and a failed ASSERT returns at once, so it is cleared
  // before the result is checked.
  MCPeerID::failArchivingForTesting(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().code(), 2);
  EXPECT_TRUE(MCPeerID("Mac").archive().ok());
}

TEST(MCSessionState, HoldsAnyIntegerAndNamesTheKnownOnes) {
  EXPECT_EQ(describe(MCSessionState::notConnected), "notConnected");
  EXPECT_EQ(describe(MCSessionState::connecting), "connecting");
  EXPECT_EQ(describe(MCSessionState::connected), "connected");
  const MCSessionState future{7};
  EXPECT_EQ(describe(future), "unknown(7)");
  EXPECT_FALSE(future == MCSessionState::connected);
}

}  // namespace
}  // namespace platform::multipeer
