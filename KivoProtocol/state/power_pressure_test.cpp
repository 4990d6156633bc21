#include "KivoProtocol/state/power_pressure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using enum KivoPowerPressure;

TEST(KivoPowerPressureLevels, RawValuesAndWhatEachLevelAllows) {
  testing::expectRawValues<KivoPowerPressure>({"nominal", "fair", "serious", "critical"});
  const struct {
    KivoPowerPressure level;
    double frames;
    bool discretionary;
    double polling;
    std::string_view summary;
  } table[] = {
      {nominal, INFINITY, true, 1.0, "Normal power"},
      {fair, 24.0, true, 2.0, "Trimming effects to save power"},
      {serious, 10.0, false, 4.0, "Low power mode \xE2\x80\x94 essential motion only"},
      {critical, 0.0, false, 8.0, "System is throttling \xE2\x80\x94 animations paused"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(maximumFramesPerSecond(row.level), row.frames);
    EXPECT_EQ(allowsDiscretionaryWork(row.level), row.discretionary);
    EXPECT_EQ(pollingIntervalMultiplier(row.level), row.polling);
    EXPECT_EQ(summary(row.level), row.summary);
  }
  EXPECT_TRUE(std::isinf(maximumFramesPerSecond(nominal)) && maximumFramesPerSecond(nominal) > 0);
}

TEST(KivoPowerPressureLevels, OrderBySeverity) {
  EXPECT_LT(nominal, fair);
  EXPECT_LT(fair, serious);
  EXPECT_LT(serious, critical);
  EXPECT_EQ(std::max({fair, critical, nominal, serious}), critical);
}

TEST(KivoPowerPressureMake, ThermalStateLowPowerModeAndBatteryOnlyRaiseTheLevel) {
  const std::optional<double> none = std::nullopt;
  const struct {
    std::int64_t thermal;
    bool lowPower;
    bool onBattery;
    std::optional<double> fraction;
    KivoPowerPressure expected;
  } table[] = {
      {0, false, false, none, nominal},  {1, false, false, none, fair},     {2, false, false, none, serious},
      {3, false, false, none, critical}, {-1, false, false, none, nominal}, {4, false, false, none, nominal},
      {0, true, false, none, serious},   {1, true, false, none, serious},   {3, true, false, none, critical},
      {9, true, false, none, serious},   {0, false, true, 0.10, serious},   {0, false, true, 0.11, fair},
      {0, false, true, 0.25, fair},      {0, false, true, 0.26, nominal},   {0, false, true, none, nominal},
      {0, false, false, 0.05, nominal},  {2, false, true, 0.20, serious},   {3, false, true, 0.05, critical},
      {1, false, true, 0.05, serious},   {0, false, true, NAN, nominal},    {1, false, true, NAN, fair},
      {0, false, true, -0.5, serious},   {0, true, true, 0.9, serious},
  };
  for (const auto& row : table) {
    EXPECT_EQ(makePowerPressure(row.thermal, row.lowPower, row.onBattery, row.fraction), row.expected)
        << row.thermal << " " << row.lowPower << " " << row.onBattery << " " << row.fraction.value_or(-9);
  }
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

TEST(KivoPowerPressureCoding, RawStringsExactly) {
  EXPECT_EQ(support::json::encode(KivoPowerPressure::serious), "\"serious\"");
  EXPECT_EQ(support::json::decode<KivoPowerPressure>("\"critical\""), KivoPowerPressure::critical);
  for (const char* text : {"\"Serious\"", "\"severe\"", "\"\"", "2"}) {
    EXPECT_THROW((void)support::json::decode<KivoPowerPressure>(text), support::json::DecodingError) << text;
  }
  EXPECT_EQ(support::json::fromRawValue<KivoPowerPressure>("Nominal"), std::nullopt);
}

}  // namespace
}  // namespace kivo
