/*
 * Pins the navigation data as users of it see it: role names, list contents and order, lookups,
 * and the JSON form of the descriptors. Expected values are written out in full, so adding, moving
 * or renaming an entry that appears here means changing the test too.
 */
#include "KivoProtocol/surfaces/surface_visibility.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
namespace policy = KivoSurfaceVisibilityPolicy;
using Ids = std::vector<std::string>;

TEST(KivoSurfaceVisibilityPolicy, RolesAndLists) {
  expectRawValues<KivoSurfaceVisibilityRole>({"primary", "contextual", "utility", "internal_qa"});
  // The enumerator's C++ name is not its raw value; just "internal_qa" is read.
  EXPECT_FALSE(support::json::fromRawValue<KivoSurfaceVisibilityRole>("internalQA"));
  EXPECT_EQ(policy::visibleKivoHubSections(false), (Ids{"ask", "workpad", "runs", "kivo"}));
  EXPECT_EQ(policy::visibleKivoHubSections(true),
            (Ids{"ask", "workpad", "runs", "kivo", "now", "live", "inbox", "safety"}));
  EXPECT_EQ(policy::visibleKivoHubUtilities(false), (Ids{"brain", "settings", "connections"}));
  // Both groups keep their table order, so "proofCenter" comes after "connections" although its
  // row stands earlier.
  EXPECT_EQ(policy::visibleKivoHubUtilities(true),
            (Ids{"brain", "settings", "connections", "proofCenter", "terminal", "replay", "rawTerminal", "state"}));
  EXPECT_EQ(policy::defaultVisibleSurfaceLimit, 5);
  EXPECT_EQ(policy::defaultWorkVisibleCardLimit, 3);
}

TEST(KivoSurfaceVisibilityPolicy, LookupsGoByIdentifier) {
  EXPECT_EQ(policy::kivoHubSectionDescriptor("inbox"),
            (KivoHubSectionDescriptor{"inbox", "Approvals", "Inbox", "Approval gates", "checkmark.shield.fill"}));
  EXPECT_FALSE(policy::kivoHubSectionDescriptor("Inbox"));
  // Fixes the table's own order, which differs from the visible lists, where "ask" is first.
  EXPECT_EQ(policy::kivoHubSectionDescriptors().front().rawValue, "now");
  EXPECT_EQ(policy::kivoHubUtilityDescriptor("replay"),
            (KivoHubUtilityDescriptor{"replay", "Receipts", "Receipts and checks", "clock.arrow.circlepath", true}));
  EXPECT_FALSE(policy::kivoHubUtilityDescriptor("Replay"));
}

// Round trips every row, then checks one exact text and one missing key.
TEST(KivoSurfaceVisibilityPolicy, DescriptorsNeedEveryKey) {
  for (const auto& d : policy::kivoHubSectionDescriptors()) {
    EXPECT_EQ(support::json::decode<KivoHubSectionDescriptor>(support::json::encode(d)), d);
  }
  for (const auto& d : policy::kivoHubUtilityDescriptors()) {
    EXPECT_EQ(support::json::decode<KivoHubUtilityDescriptor>(support::json::encode(d)), d);
  }
  // Compares the whole text, so key order, the order in which the fields are described, counts as
  // well.
  EXPECT_EQ(
      support::json::encode(*policy::kivoHubSectionDescriptor("kivo")),
      R"({"rawValue":"kivo","title":"Rilo","shortTitle":"Rilo","subtitle":"Rilo stage","systemImage":"sparkles"})");
  // Lacks isInternalOnly: the member's default of false does not stand in for a missing key.
  EXPECT_TRUE(
      decodeFailsWith<KivoHubUtilityDescriptor>(R"({"rawValue":"a","title":"b","subtitle":"c","systemImage":"d"})",
                                                support::json::DecodingErrorKind::keyNotFound));
}

}  // namespace
}  // namespace kivo
