/*
 * Compares the seconds-and-nanoseconds form with the double-based `Date`, then tests where it must
 * be finer. Both parsers run side by side on the same texts; later tests cover digits a double
 * would blur, the split of a `Date` and the limits of 64-bit differences.
 */
#include "Support/time/exact_instant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace support {
namespace {

TEST(ExactInstant, ParsesTheSameTextsAsTheDateParser) {
  struct Case {
    const char* text;
    FractionalSeconds fraction;
  };
  const Case cases[] = {
      {"2025-01-31T12:00:00Z", FractionalSeconds::forbidden},
      {"2025-01-31T12:00:00.5Z", FractionalSeconds::forbidden},
      {"2025-01-31T12:00:00.5Z", FractionalSeconds::optional},
      {"2025-01-31T12:00:00Z", FractionalSeconds::required},
      {"2025-01-31T12:00:00.Z", FractionalSeconds::optional},
      {"2025-01-31T12:00:00.123+02:00", FractionalSeconds::optional},
      {"2025-01-31T12:00:00-05:30", FractionalSeconds::optional},
      {"2025-01-31 12:00:00Z", FractionalSeconds::optional},
      {"2025-01-31T12:00:00", FractionalSeconds::optional},
      {"2025-02-30T12:00:00Z", FractionalSeconds::optional},
      {"2025-01-31T12:00:00.1x", FractionalSeconds::optional},
      {"1969-12-31T23:59:59.25Z", FractionalSeconds::optional},
      {"", FractionalSeconds::optional},
  };
  // The table holds no expected results: parseISO8601 decides whether a text is accepted, and the
  // exact parser must agree. The floor is needed because the cast alone drops the fraction toward
  // zero: 1969-12-31T23:59:59.25Z is -0.75, whose second is -1, not 0.
  for (const Case& c : cases) {
    const std::optional<Date> date = parseISO8601(c.text, c.fraction);
    const std::optional<ExactInstant> exact = parseISO8601Exact(c.text, c.fraction);
    ASSERT_EQ(date.has_value(), exact.has_value()) << c.text;
    if (date) {
      EXPECT_EQ(exact->seconds, static_cast<std::int64_t>(std::floor(date->timeIntervalSince1970()))) << c.text;
    }
  }
}

TEST(ExactInstant, KeepsNanosecondsThatADoubleBlurs) {
  const auto a = parseISO8601Exact("2025-01-31T12:00:00.123Z", FractionalSeconds::optional);
  const auto b = parseISO8601Exact("2025-01-31T12:00:00.124Z", FractionalSeconds::optional);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nanoseconds, 123'000'000);
  // Around this date a double steps by about 119 nanoseconds, so subtracting two `Date` values
  // could not give exactly a million.
  EXPECT_EQ(nanosecondsBetween(*b, *a), 1'000'000);
  EXPECT_LT(*a, *b);
  // Digits past the ninth are cut.
  EXPECT_EQ(parseISO8601Exact("2025-01-31T12:00:00.9999999999Z", FractionalSeconds::optional)->nanoseconds,
            999'999'999);
  // Before 1970 the seconds round toward the past and the nanoseconds stay positive.
  const auto early = parseISO8601Exact("1969-12-31T23:59:59.25Z", FractionalSeconds::optional);
  EXPECT_EQ(early->seconds, -1);
  EXPECT_EQ(early->nanoseconds, 250'000'000);
}

TEST(ExactInstant, SplitsADate) {
  const Date whole = *parseISO8601("2025-01-31T12:00:00Z");
  EXPECT_EQ(exactInstant(whole), parseISO8601Exact("2025-01-31T12:00:00Z"));
  EXPECT_EQ(exactInstant(whole.addingTimeInterval(0.5))->nanoseconds, 500'000'000);
  // The whole part is rounded down, so -0.25 splits into -1 and 0.75; shifted to 1970 that is
  // 978307199 seconds and 750000000 nanoseconds.
  const auto beforeReference = exactInstant(Date::fromTimeIntervalSinceReferenceDate(-0.25));
  EXPECT_EQ(beforeReference->seconds, 978'307'199);
  EXPECT_EQ(beforeReference->nanoseconds, 750'000'000);
  // 1e300 is finite, so the size limit has to refuse it before the cast to 64 bits, which it would
  // not fit.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_FALSE(exactInstant(Date::fromTimeIntervalSinceReferenceDate(bad))) << bad;
  }
}

TEST(ExactInstant, DifferencesBeyond64BitNanosecondsAreNone) {
  const ExactInstant zero{0, 0};
  EXPECT_EQ(nanosecondsBetween(ExactInstant{-5, 999'000'000}, zero), -4'001'000'000);
  // INT64_MAX is 9223372036 seconds and 854775807 nanoseconds, so one nanosecond more overflows in
  // the final addition. In the last pair the subtraction of the seconds already overflows.
  EXPECT_EQ(nanosecondsBetween(ExactInstant{9'223'372'036, 854'775'807}, zero), INT64_MAX);
  EXPECT_FALSE(nanosecondsBetween(ExactInstant{9'223'372'036, 854'775'808}, zero));
  EXPECT_FALSE(nanosecondsBetween(ExactInstant{INT64_MAX, 0}, ExactInstant{INT64_MIN, 0}));
}

}  // namespace
}  // namespace support
