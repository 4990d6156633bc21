/*
 * Checks how `Date` is built, shifted, written and read, and how the two clocks report it. The
 * parser is tested from three sides: tables of texts with their expected seconds, single-character
 * damage to one good text, and calendar dates sent through both the parser and formatISO8601. A
 * refusal is an empty optional, so the table loops compare presence first and look at the value
 * only after that. Expected seconds count from 2001, not 1970, unless a test converts them.
 */
#include "Support/time/date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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
  // Several rows turn on one rule each. 0.999 must not round up to the next second. -0.25 lies in
  // the second before the reference date, so it is written as 23:59:59.750 of the day before.
  // 5097600 is 59 days, the January and February of a common year, and lands on 1 March. 99 *
  // 365.25 is 36159.75 days; 99 years with 24 leap days take 36159 of them, and the rest is 18:00.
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
  // The offset rows name one instant: UTC is the local time minus its offset, so 05:04:05+02:00
  // and 00:04:05-03:00 both give 03:04:05Z. That is 8767 days and 11045 seconds after the
  // reference date, or 757479845. The `fraction` column decides as much as the text: the same .250
  // text is accepted under optional and refused under forbidden.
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

TEST(Date, RefusesEveryMalformedField) {
  const std::string good = "2025-01-02T03:04:05Z";
  ASSERT_TRUE(parseISO8601(good).has_value());
  // Each digit position with the characters around '0'..'9' and a few far away; each separator
  // with its neighbours and a digit.
  for (std::size_t i = 0; i + 1 < good.size(); ++i) {
    const bool isDigit = good[i] >= '0' && good[i] <= '9';
    // '/' comes just before '0' and ':' just after '9', so a range check that is off by one shows
    // here. The bytes 0x80 and 0xff are negative where char is signed, which tests digit
    // arithmetic on them. The explicit length 8 counts the bytes of each literal, and the zero
    // byte is added on its own.
    const std::string replacements =
        isDigit ? std::string("/:aA \x7f\x80\xff", 8) + std::string(1, '\0') : std::string("0-:T.Z+ ", 8);
    for (const char r : replacements) {
      // The separator list holds '-', 'T' and ':' themselves; putting one back in its own place
      // would leave the good text, which must parse.
      if (r == good[i]) continue;
      std::string text = good;
      text[i] = r;
      EXPECT_FALSE(parseISO8601(text, FractionalSeconds::optional).has_value()) << i << " " << int(r);
    }
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(parseISO8601(good.substr(0, n), FractionalSeconds::optional).has_value()) << n;
  }
}

TEST(Date, ChecksCalendarRangesAndOffsets) {
  struct Case {
    const char* text;
    std::optional<double> reference;
  };
  // Year 2000 is divisible by 400 and has a 29 February, 1900 and 2100 are not and have none, and
  // year 0000 is a leap year by the same rule. The largest offset, 23:59, is 86340 seconds, taken
  // off for '+' and added for '-'; an offset of 24:00 or with a minute of 60 is refused.
  const Case cases[] = {
      {"2000-02-29T00:00:00Z", -26524800.0},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"0000-02-29T00:00:00Z", -63140428800.0},
      {"0000-01-01T00:00:00Z", -63145526400.0},
      {"9999-12-31T23:59:59Z", 252423993599.0},
      {"1970-01-01T00:00:00Z", -978307200.0},
      {"1969-12-31T23:59:59Z", -978307201.0},
      {"2025-00-10T00:00:00Z", std::nullopt},
      {"2025-13-10T00:00:00Z", std::nullopt},
      {"2025-01-00T00:00:00Z", std::nullopt},
      {"2025-01-32T00:00:00Z", std::nullopt},
      {"2025-12-31T00:00:00Z", 788832000.0},
      {"2025-06-31T00:00:00Z", std::nullopt},
      {"2025-01-02T03:60:00Z", std::nullopt},
      {"2025-01-02T03:04:05+23:59", 757479845.0 - 86340.0},
      {"2025-01-02T03:04:05-23:59", 757479845.0 + 86340.0},
      {"2025-01-02T03:04:05-00:00", 757479845.0},
      {"2025-01-02T03:04:05+24:00", std::nullopt},
      {"2025-01-02T03:04:05+12:60", std::nullopt},
      {"2025-01-02T03:04:05+2:00", std::nullopt},
      {"2025-01-02T03:04:05+02:0", std::nullopt},
      {"2025-01-02T03:04:05+02:000", std::nullopt},
      {"2025-01-02T03:04:05+02", std::nullopt},
      {"2025-01-02T03:04:05+", std::nullopt},
      {"2025-01-02T03:04:05Z+02:00", std::nullopt},
      {"2025-01-02T03:04:05+02:00Z", std::nullopt},
      {"2025-01-02T03:04:05ZZ", std::nullopt},
      {"2025-01-02T03:04:05.+02:00", std::nullopt},
      {"2025-01-02T03:04:05..5Z", std::nullopt},
      {"2025-01-02T03:04:05.5.5Z", std::nullopt},
      {"2025-01-02T03:04:05.5", std::nullopt},
      {"+2025-01-02T03:04:05Z", std::nullopt},
      {"02025-01-02T03:04:05Z", std::nullopt},
      {"2025-1-02T03:04:05Z", std::nullopt},
      {"2025-01-02T3:04:05Z", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parseISO8601(c.text, FractionalSeconds::optional);
    ASSERT_EQ(parsed.has_value(), c.reference.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->timeIntervalSinceReferenceDate(), *c.reference) << c.text;
    }
  }
}

TEST(Date, FractionsGiveTheSameInstantToTheLastBit) {
  // Fractions of any length, each digit weighted in turn; values pinned exactly so a faster
  // reading cannot drift by an ulp.
  struct Case {
    const char* text;
    double reference;
  };
  // Near 757479845 neighbouring doubles are 2^-23 seconds apart, about 0.12 microseconds, and each
  // hexadecimal literal names exactly one of them. The long run of nines rounds up to 2000-01-01
  // itself, 366 days or 31622400 seconds before the reference date, while the 1 behind the long
  // run of zeros is too small to change the sum.
  const Case cases[] = {
      {"2025-01-02T03:04:05.123Z", 0x1.6931cd28fbe77p+29},
      {"2025-01-02T03:04:05.123456789Z", 0x1.6931cd28fcd6fp+29},
      {"2025-01-02T03:04:05.1+05:30", 0x1.692f6268ccccdp+29},
      {"1999-12-31T23:59:59.99999999999999999999999999999999999999Z", -0x1.e285p+24},
      {"2025-01-02T03:04:05.000000000000000000000000000000000000000000000001Z", 0x1.6931cd28p+29},
      {"0000-01-01T00:00:00.5Z", -0x1.d678888ffp+35},
      {"9999-12-31T23:59:59.999Z", 0x1.d62d23c7fffdfp+37},
      {"1970-01-01T00:00:00.3333333333333333333333333333333333333-00:01", -0x1.d27e421d55555p+29},
  };
  for (const Case& c : cases) {
    const auto parsed = parseISO8601(c.text, FractionalSeconds::optional);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->timeIntervalSinceReferenceDate(), c.reference) << c.text;
  }
}

TEST(Date, EveryDayReadsBackAsWritten) {
  // The calendar arithmetic of reading is checked against the independent one of writing: every
  // day of three centuries, and the turn of every month of every four-digit year.
  const auto check = [](std::int64_t unixDay) {
    // 45296 seconds is 12:34:56, so hour, minute and second all differ and a mix-up of them on one
    // side would show.
    const Date d = Date::fromTimeIntervalSince1970(static_cast<double>(unixDay) * 86400.0 + 45296.0);
    const std::string text = formatISO8601(d);
    const auto back = parseISO8601(text);
    // A failed assertion here leaves only the lambda, so the loop goes on to the next day.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, d) << text;
  };
  for (std::int64_t day = -25567; day <= 47482; ++day) check(day);  // 1900-01-01 ... 2099-12-31
  check(-719528);                                                   // 0000-01-01
  check(2932896);                                                   // 9999-12-31
  constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 0; year <= 9999; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      // February gains a day in leap years: 29 for 2024, 28 for 2023. The day after `last` must be
      // refused, so 2023-02-29 fails to parse while 2024-02-29 is written back unchanged.
      const int last = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
      for (const int day : {1, last, last + 1}) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT23:59:59Z", year, month, day);
        const auto parsed = parseISO8601(text);
        ASSERT_EQ(parsed.has_value(), day <= last) << text;
        if (parsed) {
          ASSERT_EQ(formatISO8601(*parsed), text);
        }
      }
    }
  }
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(Date().addingTimeInterval(10));
  // Reading through the base reference uses the virtual now(), as code with an injected clock
  // does. 10, 2.5 and 12.5 are exact in binary, so the sum compares equal.
  const Clock& asClock = clock;
  EXPECT_EQ(asClock.now(), Date().addingTimeInterval(10));
  clock.advance(2.5);
  EXPECT_EQ(asClock.now(), Date().addingTimeInterval(12.5));
  clock.set(Date());
  EXPECT_EQ(asClock.now(), Date());
}

// 1704067200 is 2024-01-01T00:00:00Z. The test reads the machine's real clock, so it can set only
// a lower bound and fails where that clock is behind.
TEST(Clock, SystemClockIsAfter2024) {
  EXPECT_GT(SystemClock::shared().now(), Date::fromTimeIntervalSince1970(1704067200.0));
}

}  // namespace
}  // namespace support
