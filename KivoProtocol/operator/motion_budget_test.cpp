/*
 * Checks motion budgets from choice to JSON: tables of inputs run through make and capped, and the
 * results are compared with budgets written out by hand. The first table also checks the frame
 * interval that follows from the budget made, so a wrong rate or motion flag can show up in both.
 * The later tests build budgets directly, which lets them reach combinations that make does not
 * return, such as continuous motion at a rate of 0. The coding test then fixes the JSON text and
 * the errors for bad input.
 */
#include "KivoProtocol/operator/motion_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Activity = KivoMotionActivity;
using Pressure = KivoPowerPressure;

// Fills the fields straight from its arguments and applies no rule, so an expected budget does not
// depend on the code under test. It can also hold combinations that make would not produce.
KivoMotionBudget budget(Activity activity, double fps, double transition, bool continuous) {
  return {.activity = activity,
          .framesPerSecond = fps,
          .transitionDuration = transition,
          .allowsContinuousMotion = continuous};
}

// The rows with several conditions set pin the order of the rules. With reduce motion and low
// power both on, active under fair pressure gives 1 frame a second and no transition, not the 12
// and 0.18 of low power. Critical pressure with both settings on gives 0, not 1. The pressure cap
// comes last: celebrating starts at 48 and fair lowers it to 24, while low power has already
// chosen 12, which the same cap leaves alone.
TEST(KivoMotionBudgetMake, EachRuleBuildsItsBudget) {
  const struct {
    const char* name;
    bool visible, reduceMotion, lowPower;
    Activity activity;
    Pressure pressure;
    KivoMotionBudget expected;
    // Seconds, derived from the budget made: 1 / 24 at 24 frames with continuous motion. It is 1.0
    // for the budgets that may not move continuously, including those whose rate is 0.
    double frameInterval;
  } table[] = {
      {"celebrating, nominal", true, false, false, Activity::celebrating, Pressure::nominal,
       budget(Activity::celebrating, 48, 0.28, true), 1.0 / 48},
      {"celebrating, fair", true, false, false, Activity::celebrating, Pressure::fair,
       budget(Activity::celebrating, 24, 0.28, true), 1.0 / 24},
      {"celebrating, serious", true, false, false, Activity::celebrating, Pressure::serious,
       budget(Activity::celebrating, 10, 0.28, true), 0.1},
      {"active, nominal", true, false, false, Activity::active, Pressure::nominal,
       budget(Activity::active, 30, 0.20, true), 1.0 / 30},
      {"active, fair", true, false, false, Activity::active, Pressure::fair, budget(Activity::active, 24, 0.20, true),
       1.0 / 24},
      {"ambient, nominal", true, false, false, Activity::ambient, Pressure::nominal,
       budget(Activity::ambient, 12, 0.22, true), 1.0 / 12},
      {"ambient, serious keeps continuous motion", true, false, false, Activity::ambient, Pressure::serious,
       budget(Activity::ambient, 10, 0.22, true), 0.1},
      {"quiet, nominal", true, false, false, Activity::quiet, Pressure::nominal,
       budget(Activity::quiet, 1, 0.18, false), 1.0},
      {"quiet, serious", true, false, false, Activity::quiet, Pressure::serious,
       budget(Activity::quiet, 1, 0.18, false), 1.0},
      {"critical", true, false, false, Activity::celebrating, Pressure::critical, budget(Activity::quiet, 0, 0, false),
       1.0},
      {"critical with reduce motion", true, true, true, Activity::active, Pressure::critical,
       budget(Activity::quiet, 0, 0, false), 1.0},
      {"hidden", false, false, false, Activity::active, Pressure::nominal, budget(Activity::quiet, 0, 0, false), 1.0},
      {"hidden with reduce motion", false, true, false, Activity::celebrating, Pressure::nominal,
       budget(Activity::quiet, 0, 0, false), 1.0},
      {"reduce motion, celebrating", true, true, false, Activity::celebrating, Pressure::nominal,
       budget(Activity::celebrating, 1, 0, false), 1.0},
      {"reduce motion, serious", true, true, false, Activity::ambient, Pressure::serious,
       budget(Activity::ambient, 1, 0, false), 1.0},
      {"reduce motion and low power", true, true, true, Activity::active, Pressure::fair,
       budget(Activity::active, 1, 0, false), 1.0},
      {"low power, ambient", true, false, true, Activity::ambient, Pressure::nominal,
       budget(Activity::ambient, 12, 0.18, true), 1.0 / 12},
      {"low power, celebrating", true, false, true, Activity::celebrating, Pressure::fair,
       budget(Activity::celebrating, 12, 0.18, true), 1.0 / 12},
      {"low power, active, serious", true, false, true, Activity::active, Pressure::serious,
       budget(Activity::active, 10, 0.18, true), 0.1},
      {"low power, quiet", true, false, true, Activity::quiet, Pressure::nominal,
       budget(Activity::quiet, 1, 0.18, false), 1.0},
  };
  for (const auto& row : table) {
    const KivoMotionBudget made =
        KivoMotionBudget::make(row.visible, row.reduceMotion, row.lowPower, row.activity, row.pressure);
    // Exact comparison of doubles works here because rates and transitions are copied from
    // literals or caps and not calculated. The encoded budget is added to the message so that a
    // failure shows field values by name.
    EXPECT_EQ(made, row.expected) << row.name << ": " << support::json::encode(made);
    // The interval is the result of a division, so it is compared with a tolerance of a few units
    // in the last place.
    EXPECT_DOUBLE_EQ(made.frameInterval(), row.frameInterval) << row.name;
  }
}

// A cap can only lower the rate. From 30, a cap of 15 replaces it, while 60, 30 and infinity leave
// the whole budget as it was. Caps of 0, -1 and NaN all end with rate 0 and no continuous motion,
// but the activity and the 0.20 transition remain.
TEST(KivoMotionBudgetCapped, LowersTheRateOrStopsDrawing) {
  const KivoMotionBudget active = KivoMotionBudget::make(true, false, false, Activity::active, Pressure::nominal);
  // NaN > 0 is false, so this cap takes the stopping branch and is not stored as the rate. Were it
  // stored, the comparison below would fail whatever was expected, since NaN does not equal
  // itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double cap;
    KivoMotionBudget expected;
  } table[] = {
      {15, budget(Activity::active, 15, 0.20, true)},
      {60, active},
      {30, active},
      {std::numeric_limits<double>::infinity(), active},
      {0, budget(Activity::active, 0, 0.20, false)},
      {-1, budget(Activity::active, 0, 0.20, false)},
      {nan, budget(Activity::active, 0, 0.20, false)},
  };
  for (const auto& row : table) {
    EXPECT_EQ(active.capped(row.cap), row.expected) << row.cap;
  }
  // capped works on a copy, so one budget can serve all the rows above without carrying a cap from
  // one to the next.
  EXPECT_EQ(active, budget(Activity::active, 30, 0.20, true));  // the receiver is unchanged
  // A quiet budget keeps its lack of continuous motion under a positive cap.
  EXPECT_EQ(budget(Activity::quiet, 1, 0.18, false).capped(0.5), budget(Activity::quiet, 0.5, 0.18, false));
}

// Both conditions are needed for a division. The first budget may move but has rate 0, which would
// otherwise divide by zero; the second has a rate of 12 but may not move. The third passes both
// and gives 1 / 4, a value a double holds exactly, so plain equality is enough.
TEST(KivoMotionBudgetFrameInterval, OneSecondUnlessMovingAtAPositiveRate) {
  EXPECT_EQ(budget(Activity::ambient, 0, 0.22, true).frameInterval(), 1.0);
  EXPECT_EQ(budget(Activity::ambient, 12, 0.22, false).frameInterval(), 1.0);
  EXPECT_EQ(budget(Activity::ambient, 4, 0.22, true).frameInterval(), 0.25);
}

TEST(KivoMotionBudgetCoding, WritesAllFourKeysAndReadsStrictly) {
  // These strings are the stored form of the activities, so changing one would make existing JSON
  // unreadable.
  expectRawValues<KivoMotionActivity>({"quiet", "ambient", "active", "celebrating"});
  const KivoMotionBudget ambient = budget(Activity::ambient, 12, 0.22, true);
  // The keys come out in the order of the described member list, and a whole rate is written
  // without a decimal point. Reordering that list changes this text.
  EXPECT_EQ(support::json::encode(ambient),
            R"({"activity":"ambient","framesPerSecond":12,"transitionDuration":0.22,"allowsContinuousMotion":true})");
  expectRoundTrips(ambient);
  // The extra frameInterval key is ignored, even though its value 1 disagrees with the 1 / 12 that
  // the rate implies: the interval is computed on request and is not a field. A rate written as
  // 12.0 reads the same as 12.
  EXPECT_EQ(support::json::decode<KivoMotionBudget>(
                R"({"frameInterval":1,"activity":"ambient","framesPerSecond":12.0,"transitionDuration":0.22,)"
                R"("allowsContinuousMotion":true})"),
            ambient);
  // A row gives the key to change, its new value, the expected error and the reported path;
  // nullopt removes the key and Value() makes it null. Activity names are case-sensitive, null is
  // told apart from a missing key, and the number 1 does not pass for true.
  expectRefusals(ambient,
                 {{{"activity"}, Value("Ambient"), DecodingErrorKind::dataCorrupted, "activity"},
                  {{"framesPerSecond"}, std::nullopt, DecodingErrorKind::keyNotFound, "framesPerSecond"},
                  {{"transitionDuration"}, Value(), DecodingErrorKind::valueNotFound, "transitionDuration"},
                  {{"allowsContinuousMotion"}, Value(1), DecodingErrorKind::typeMismatch, "allowsContinuousMotion"}});
  // JSON has no number for infinity, so encoding throws instead of writing text that could not be
  // read back.
  EXPECT_THROW(support::json::encode(budget(Activity::active, std::numeric_limits<double>::infinity(), 0, true)),
               support::json::EncodingError);
}

}  // namespace
}  // namespace kivo
