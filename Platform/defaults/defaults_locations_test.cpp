#include "Platform/defaults/defaults_locations.h"

#include <gtest/gtest.h>

namespace platform::defaults {
namespace {

const DefaultsLocations kLocations{
    appgroup::StandardDirectories::fromEnvironment({{"HOME", "/h"}, {"XDG_DATA_HOME", "/data"}}),
    "com.velmora.korvane.ostrel"};

TEST(DefaultsLocations, SuitesAndStandardDefaultsHaveTheirPlaces) {
  EXPECT_EQ(kLocations.standardDocument(), "/data/korvane/defaults/com.velmora.korvane.ostrel.json");
  EXPECT_EQ(kLocations.suiteDocument("com.velmora.korvane.tests.4242"),
            "/data/korvane/defaults/com.velmora.korvane.tests.4242.json");
  EXPECT_EQ(kLocations.suiteDocument("group.com.velmora.korvane"),
            "/data/korvane/group-containers/group.com.velmora.korvane/Library/Preferences/"
            "group.com.velmora.korvane.json");
}

TEST(DefaultsLocations, SomeSuitesCannotBeOpened) {
  for (const std::string_view name :
       {"", ".", "..", "a/b", "../../etc/x", "with space", "com.velmora.korvane.ostrel", "NSGlobalDomain"}) {
    EXPECT_FALSE(kLocations.suiteDocument(name)) << name;
    EXPECT_EQ(openSuite(name, kLocations), nullptr) << name;
  }
  const DefaultsLocations noData{appgroup::StandardDirectories{}, "x"};
  EXPECT_FALSE(noData.standardDocument());
  EXPECT_FALSE(noData.suiteDocument("com.velmora.korvane.tests.1"));
  EXPECT_FALSE(noData.suiteDocument("group.com.velmora.korvane"));
}

TEST(DefaultsLocations, OpenSuiteUsesTheDocument) {
  auto suite = openSuite("com.velmora.korvane.tests.4242", kLocations);
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(suite->documentPath(), "/data/korvane/defaults/com.velmora.korvane.tests.4242.json");
}

TEST(DefaultsLocations, ATestExecutableIsNamedAfterItsFile) { EXPECT_EQ(ownDefaultsDomain(), "Platform_test"); }

}  // namespace
}  // namespace platform::defaults
