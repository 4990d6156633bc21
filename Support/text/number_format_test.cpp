/*
 * Checks grouping of whole numbers, first for explicitly named locales and then for ICU's
 * process-wide default. The tests that change the default run in a fixture that puts it back, so
 * they don't affect other tests in the same process.
 */
#include "Support/text/number_format.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <limits>
#include <string>

namespace support::text {
namespace {

struct NumberCase {
  const char* locale;
  std::int64_t value;
  std::string expected;
};

TEST(NumberFormat, WritesLocaleGroupingSeparators) {
  // The extreme 64-bit values exercise the longest outputs. "en_IN" groups the last three digits
  // and then pairs. "zz_ZZ" and the empty name expect the root style, and "en_ZZ" expects the same
  // output as plain English.
  const NumberCase cases[] = {
      {"en_US", 0, "0"},
      {"en_US", 999, "999"},
      {"en_US", 1000, "1,000"},
      {"en_US", 12345, "12,345"},
      {"en_US", 1234567, "1,234,567"},
      {"en_US", -1234, "-1,234"},
      {"en_US", std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {"en_US", std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
      {"en-US", 1234567, "1,234,567"},
      {"de_DE", 1234567, "1.234.567"},
      {"de-DE", 1234567, "1.234.567"},
      {"en_IN", 1234567, "12,34,567"},
      {"fr_FR", 1234567, "1\u202F234\u202F567"},
      {"zz_ZZ", 1234567, "1,234,567"},
      {"", 1234567, "1,234,567"},
      {"en_ZZ", 1234567, "1,234,567"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatWholeNumber(c.value, c.locale), c.expected) << c.locale << ' ' << c.value;
  }
}

class CurrentLocaleNumberFormat : public ::testing::Test {
 protected:
  // Kept as a string of its own, because the default is replaced while the test runs.
  void SetUp() override { saved_ = uloc_getDefault(); }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved_.c_str(), &status);
  }

  // Returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper, not the
  // calling test.
  static void useLocale(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(locale, &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }

 private:
  std::string saved_;
};

TEST_F(CurrentLocaleNumberFormat, FollowsTheProcessLocale) {
  useLocale("de_DE");
  EXPECT_EQ(formatWholeNumber(1234567), "1.234.567");
  useLocale("en_US");
  EXPECT_EQ(formatWholeNumber(1234567), "1,234,567");
}

TEST_F(CurrentLocaleNumberFormat, UnknownLocaleIgnoresTheProcessLocale) {
  // A German default makes a leak visible: falling back to it would print "1.234.567".
  useLocale("de_DE");
  EXPECT_EQ(formatWholeNumber(1234567, "zz_ZZ"), "1,234,567");
  // "de_AT" has its own data, and its no-break spaces differ from both the default's dots and the
  // root's commas.
  EXPECT_EQ(formatWholeNumber(1234567, "de_AT"), "1\u00A0234\u00A0567");
}

}  // namespace
}  // namespace support::text
