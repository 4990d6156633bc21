/*
 * Checks both delivery rules with tables of cases set on and around their limits, each failure
 * printing the case it came from.
 */
#include "KivoTransport/queue/intent_delivery_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::transport {
namespace {

using support::Date;

TEST(IntentDeliveryPolicy, RetryDelayDoublesUpToTheCap) {
  struct Case {
    std::int64_t attempt;
    double delay;
  };
  // Attempts below 1 count as 1 and those above 5 as 5. The extreme 64-bit values show that
  // clamping comes before the narrowing to int, and attempt 5 shows the cap, since 2 to the 5th is
  // 32.
  const Case cases[] = {{std::numeric_limits<std::int64_t>::min(), 2},
                        {-3, 2},
                        {0, 2},
                        {1, 2},
                        {2, 4},
                        {3, 8},
                        {4, 16},
                        {5, 30},
                        {6, 30},
                        {1000, 30},
                        {std::numeric_limits<std::int64_t>::max(), 30}};
  for (const Case& c : cases) EXPECT_EQ(KivoIntentDeliveryPolicy::retryDelay(c.attempt), c.delay) << c.attempt;
}

TEST(IntentDeliveryPolicy, ReplayWindowRunsFromAMinuteAheadToThirtyDaysBack) {
  const Date now = Date::fromTimeIntervalSinceReferenceDate(800000000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<Date> queuedAt;
    Date now;
    bool replay;
  };
  // The window includes its future end and excludes its old one: an age of -60 passes, 2,592,000
  // does not. A `queuedAt` of minus infinity gives an infinite age, which passes the lower bound
  // and fails the upper.
  const Case cases[] = {
      {"absent", std::nullopt, now, false},
      {"same instant", now, now, true},
      {"60 s ahead", now.addingTimeInterval(60), now, true},
      {"60.5 s ahead", now.addingTimeInterval(60.5), now, false},
      {"2,591,999 s old", now.addingTimeInterval(-2591999), now, true},
      {"2,592,000 s old", now.addingTimeInterval(-2592000), now, false},
      {"NaN queuedAt", Date::fromTimeIntervalSinceReferenceDate(nan), now, false},
      {"NaN now", now, Date::fromTimeIntervalSinceReferenceDate(nan), false},
      {"infinite age", Date::fromTimeIntervalSinceReferenceDate(-infinity), now, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KivoIntentDeliveryPolicy::mayAutomaticallyReplay(c.queuedAt, c.now), c.replay) << c.name;
  }
  EXPECT_EQ(KivoIntentDeliveryPolicy::maximumAutomaticReplayAge, 2592000);
}

}  // namespace
}  // namespace kivo::transport
