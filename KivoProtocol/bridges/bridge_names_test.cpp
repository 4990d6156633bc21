/*
 * Pins the names and error answers that bridges and host application share, comparing against
 * literal text so that an accidental edit to a constant fails here. The tests are independent and
 * call plain lookup functions.
 */
#include "KivoProtocol/bridges/bridge_names.h"

#include <gtest/gtest.h>

namespace kivo::bridges {
namespace {

// The test group is chosen by the case-sensitive prefix "com.velmora.korvane.testflight." with its
// final dot. The identifier without that dot, and one continuing with "testflightx", therefore get
// the standard group, as does a missing identifier.
TEST(BridgeNames, AppGroupFollowsTheBundleIdentifier) {
  const struct {
    std::optional<std::string> bundleIdentifier;
    std::string_view group;
  } cases[] = {
      {std::nullopt, "group.com.velmora.korvane"},
      {"com.velmora.korvane.marrowly", "group.com.velmora.korvane"},
      {"com.velmora.korvane.testflight", "group.com.velmora.korvane"},
      {"com.velmora.korvane.testflight.marrowly", "group.com.velmora.korvane.testflight"},
      {"com.velmora.korvane.testflight.", "group.com.velmora.korvane.testflight"},
      {"com.velmora.korvane.testflightx.quenwick", "group.com.velmora.korvane"},
      {"COM.velmora.korvane.testflight.quenwick", "group.com.velmora.korvane"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(appGroupIdentifier(c.bundleIdentifier), c.group) << c.bundleIdentifier.value_or("none");
}

// Whole strings are compared, so added spaces or reordered members would fail.
TEST(BridgeNames, FixedAnswersByteForByte) {
  const struct {
    BridgeError error;
    std::string_view text;
  } cases[] = {
      {BridgeError::groupContainerUnavailable, R"({"ok":false,"error":"group_container_unavailable"})"},
      {BridgeError::messageSerializationFailed, R"({"ok":false,"error":"message_serialization_failed"})"},
      {BridgeError::stdinReadFailed, R"({"ok":false,"error":"stdin_read_failed"})"},
      {BridgeError::responseTimeout, R"({"ok":false,"error":"response_timeout"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorObject(c.error), c.text);
  // The fixed text around the code takes 23 characters, so the 27-character
  // group_container_unavailable gives 50.
  EXPECT_EQ(errorObject(BridgeError::groupContainerUnavailable).size(), 50u);
  EXPECT_EQ(errorObject(BridgeError::stdinReadFailed).size(), 40u);
  EXPECT_EQ(errorObject(BridgeError::responseTimeout).size(), 39u);
}

// Distinct directories keep the two bridges' equally named request and response files apart.
TEST(BridgeNames, EachBridgeHasItsOwnDirectoryAndNotifications) {
  EXPECT_EQ(bridgeNames(BridgeKind::safari).directoryName, "safari-host");
  EXPECT_EQ(bridgeNames(BridgeKind::chrome).directoryName, "chrome-host");
  EXPECT_EQ(bridgeNames(BridgeKind::safari).requestNotification, "com.velmora.korvane.safari.request");
  EXPECT_EQ(bridgeNames(BridgeKind::chrome).requestNotification, "com.velmora.korvane.chrome.request");
  EXPECT_EQ(bridgeNames(BridgeKind::safari).responseNotification, "com.velmora.korvane.safari.response");
  EXPECT_EQ(bridgeNames(BridgeKind::chrome).responseNotification, "com.velmora.korvane.chrome.response");
  EXPECT_EQ(bridgeKindNamed("chrome"), BridgeKind::chrome);
  EXPECT_EQ(bridgeKindNamed("safari"), BridgeKind::safari);
  // Lookup is case-sensitive, so a capital letter gives no kind rather than a default one.
  EXPECT_EQ(bridgeKindNamed("Chrome"), std::nullopt);
}

}  // namespace
}  // namespace kivo::bridges
