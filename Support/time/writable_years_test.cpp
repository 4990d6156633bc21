/*
 * Ties the two bounds to what the formatter and parser do at them, then tries
 * isWithinWritableYears around each bound and far outside.
 */
#include "Support/time/writable_years.h"

#include <gtest/gtest.h>

#include <limits>

namespace support {
namespace {

TEST(WritableYears, TheBoundsAreTheFirstAndLastFourDigitYears) {
  const Date first = Date::fromTimeIntervalSinceReferenceDate(kFirstWritableInstant);
  const Date end = Date::fromTimeIntervalSinceReferenceDate(kEndOfWritableInstants);
  EXPECT_EQ(formatISO8601Milliseconds(first), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(formatISO8601Milliseconds(end.addingTimeInterval(-0.001)), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(parseISO8601("0001-01-01T00:00:00Z"), first);
  EXPECT_EQ(parseISO8601("9999-12-31T23:59:59Z"), end.addingTimeInterval(-1));

  struct Row {
    double seconds;
    bool writable;
  };
  // The lower bound is included and the upper one is not, so the row a millisecond below is false
  // for the first and true for the end. 1e12 seconds is over 31000 years, finite but past year
  // 9999. NaN is refused because both ordered comparisons with it are false.
  const Row rows[] = {
      {0, true},
      {kFirstWritableInstant, true},
      {kFirstWritableInstant - 0.001, false},
      {kEndOfWritableInstants - 0.001, true},
      {kEndOfWritableInstants, false},
      {1e12, false},
      {-1e12, false},
      {1e300, false},
      {-1e300, false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isWithinWritableYears(Date::fromTimeIntervalSinceReferenceDate(row.seconds)), row.writable)
        << row.seconds;
  }
}

}  // namespace
}  // namespace support
