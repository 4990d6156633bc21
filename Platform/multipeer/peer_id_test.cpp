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
    EXPECT_EQ(fitted.size(), 60u);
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
