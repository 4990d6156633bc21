/*
 * Checks the choice of suite, first as a table of identifiers and then through the fixture's
 * replaced sources, and last the fallback to the standard defaults.
 */
#include "Pellory/widget_defaults.h"

#include "Pellory/widget_loaders.h"
#include "Pellory/widget_test_fixture.h"

namespace pellory {
namespace {

TEST(WidgetAppGroupIdentifier, SuiteRule) {
  struct Case {
    std::optional<std::string> identifier;
    std::string_view suite;
  };
  // The prefix needs its final dot and its exact case: stopping at "testflight" or starting with
  // "COM" gives the main suite.
  const Case cases[] = {
      {"com.velmora.korvane.testflight.widget", testFlightWidgetSuite},
      {"com.velmora.korvane.testflight.", testFlightWidgetSuite},
      {"com.velmora.korvane.widget", widgetSuite},
      {"com.velmora.korvane.testflight", widgetSuite},
      {"COM.velmora.korvane.testflight.widget", widgetSuite},
      {std::nullopt, widgetSuite},
  };
  for (const Case& c : cases)
    EXPECT_EQ(widgetAppGroupIdentifier(c.identifier), c.suite) << c.identifier.value_or("none");
}

using WidgetDefaultsTest = testing::WidgetDefaultsFixture;

// Asks the function itself, which consults the source at each call; a loader would keep the name
// from its first call.
TEST_F(WidgetDefaultsTest, ReadsTheInjectedBundleIdentifiersSuite) {
  EXPECT_EQ(widgetAppGroupIdentifier(), widgetSuite);
  bundleIdentifier_ = "com.velmora.korvane.testflight.widget";
  EXPECT_EQ(widgetAppGroupIdentifier(), testFlightWidgetSuite);
}

TEST_F(WidgetDefaultsTest, SuiteThatCannotOpenFallsBackToStandardDefaults) {
  storeData(kivo::focusWidgetKey, R"({"isActive":true,"duration":60})");
  EXPECT_TRUE(loadFocusData().isActive);
  // The opener is consulted at every load, so this takes effect at once although the loader has
  // already fixed its suite name.
  suiteOpens_ = false;
  EXPECT_FALSE(loadFocusData().isActive);  // the key is normally absent from the standard defaults
  ASSERT_TRUE(standard_->set(kivo::focusWidgetKey,
                             platform::defaults::DefaultsValue(bytes(R"({"isActive":true,"duration":120})"))));
  EXPECT_EQ(loadFocusData().duration, 120);
}

}  // namespace
}  // namespace pellory
