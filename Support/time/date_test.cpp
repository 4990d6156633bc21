#include "Support/time/date.h"

#include <gtest/gtest.h>

#include <thread>

namespace support {
namespace {

TEST(Date, ReferenceDateIsTheStartOf2001) {
  EXPECT_EQ(Date().timeIntervalSince1970(), 978307200.0);
  EXPECT_EQ(formatISO8601(Date()), "2001-01-01T00:00:00Z");
  EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.0), Date());
  const Date later = Date().addingTimeInterval(86400.5);
  EXPECT_EQ(later.timeIntervalSince(Date()), 86400.5);
  EXPECT_LT(Date(), later);
}

TEST(Date, FormatsWholeSecondsAndMillisecondsInUtc) {
  struct Case {
    double reference;
    const char* whole;
    const char* millis;
  };
  const Case cases[] = {
      {0.0, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z"},
      {0.999, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.999Z"},
      {-0.25, "2000-12-31T23:59:59Z", "2000-12-31T23:59:59.750Z"},
      {757479845.123, "2025-01-02T03:04:05Z", "2025-01-02T03:04:05.123Z"},
      {-978307200.0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {5097600.0, "2001-03-01T00:00:00Z", "2001-03-01T00:00:00.000Z"},
      {99.0 * 365.25 * 86400.0, "2100-01-01T18:00:00Z", "2100-01-01T18:00:00.000Z"},
  };
  for (const Case& c : cases) {
    const Date d = Date::fromTimeIntervalSinceReferenceDate(c.reference);
    EXPECT_EQ(formatISO8601(d), c.whole) << c.reference;
    EXPECT_EQ(formatISO8601Milliseconds(d), c.millis) << c.reference;
  }
}

TEST(Date, ParsesInternetDateTimes) {
  struct Case {
    const char* text;
    FractionalSeconds fraction;
    std::optional<double> reference;
  };
  const Case cases[] = {
      {"2001-01-01T00:00:00Z", FractionalSeconds::forbidden, 0.0},
      {"2025-01-02T03:04:05Z", FractionalSeconds::forbidden, 757479845.0},
      {"2025-01-02T05:04:05+02:00", FractionalSeconds::forbidden, 757479845.0},
      {"2025-01-02T00:04:05-03:00", FractionalSeconds::forbidden, 757479845.0},
      {"2025-01-02T03:04:05.250Z", FractionalSeconds::optional, 757479845.25},
      {"2025-01-02T03:04:05.2500000+00:00", FractionalSeconds::required, 757479845.25},
      {"2024-02-29T00:00:00Z", FractionalSeconds::forbidden, 730857600.0},
      {"2025-01-02T03:04:05.250Z", FractionalSeconds::forbidden, std::nullopt},
      {"2025-01-02T03:04:05Z", FractionalSeconds::required, std::nullopt},
      {"2025-01-02T03:04:05.Z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02 03:04:05Z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02T03:04:05", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02t03:04:05z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02", FractionalSeconds::optional, std::nullopt},
      {"2023-02-29T00:00:00Z", FractionalSeconds::optional, std::nullopt},
      {"2025-04-31T00:00:00Z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02T24:00:00Z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02T23:59:60Z", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02T03:04:05+0200", FractionalSeconds::optional, std::nullopt},
      {"2025-01-02T03:04:05Z ", FractionalSeconds::optional, std::nullopt},
      {"", FractionalSeconds::optional, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parseISO8601(c.text, c.fraction);
    ASSERT_EQ(parsed.has_value(), c.reference.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(parsed->timeIntervalSinceReferenceDate(), *c.reference) << c.text;
    }
  }
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(Date().addingTimeInterval(10));
  const Clock& asClock = clock;
  EXPECT_EQ(asClock.now(), Date().addingTimeInterval(10));
  clock.advance(2.5);
  EXPECT_EQ(asClock.now(), Date().addingTimeInterval(12.5));
  clock.set(Date());
  EXPECT_EQ(asClock.now(), Date());
}

TEST(Clock, SystemClockIsAfter2024) {
  EXPECT_GT(SystemClock::shared().now(), Date::fromTimeIntervalSince1970(1704067200.0));
}

}  // namespace
}  // namespace support
