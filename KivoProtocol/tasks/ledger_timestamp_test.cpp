#include "KivoProtocol/tasks/ledger_timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/tasks/authority_ledger_error.h"

namespace kivo {
namespace {

struct TimestampCase {
  std::string text;
  bool accepted;
};

TEST(LedgerTimestamp, AcceptsRealMomentsAndRefusesEverythingElse) {
  const TimestampCase cases[] = {
      // Calendar: leap days, month lengths, day and year zero.
      {"2024-02-29T23:59:59Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"1900-02-29T00:00:00Z", false},
      {"2023-02-29T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-01-00T00:00:00Z", false},
      {"2024-01-32T00:00:00Z", false},
      {"2024-01-99T00:00:00Z", false},
      {"0000-01-01T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", true},
      {"0001-01-01T00:00:00+05:00", true},
      {"9999-12-31T23:59:59Z", true},
      // Ranges of the time of day and the month.
      {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T23:60:00Z", false},
      {"2024-12-31T23:59:60Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-10T00:00:00Z", false},
      // Fractions.
      {"2024-01-01T00:00:00.123456789Z", true},
      {"2024-01-01T00:00:00.5Z", true},
      {"2024-01-01T00:00:00.1234567890Z", false},
      {"2024-01-01T00:00:00.Z", false},
      // Zones and offsets.
      {"2024-01-01T00:00:00+05:30", true},
      {"2024-01-01T00:00:00-00:00", true},
      {"2024-03-10T02:30:00-05:00", true},
      {"2024-01-01T00:00:00+05:60", false},
      {"2024-01-01T00:00:00+0530", false},
      {"2024-01-01T00:00:00", false},
      {"2024-01-01T00:00:00+18:00", true},
      {"2024-01-01T00:00:00-18:00", true},
      {"2024-01-01T00:00:00+18:01", false},
      {"2024-01-01T00:00:00-18:01", false},
      {"2024-01-01T00:00:00+23:59", false},
      {"2024-01-01T00:00:00+24:00", false},
      // Letters, separators and field widths.
      {"2024-01-01t00:00:00Z", false},
      {"2024-01-01T00:00:00z", false},
      {"2024-01-01 00:00:00Z", false},
      {"2024-1-01T00:00:00Z", false},
      {"24-01-01T00:00:00Z", false},
      {"2024-01-01T00:00Z", false},
      {"2024-01-01T00:00:00Z\n", false},
      {" 2024-01-01T00:00:00Z", false},
      {"2024-01-01T00:00:00ZZ", false},
      {"\xD9\xA2"
       "024-01-01T00:00:00Z",
       false},  // an Arabic-Indic digit is not an ASCII digit
      // Length: empty, and longer than 64 bytes although otherwise well formed but for the fraction.
      {"", false},
      {"2024-01-01T00:00:00." + std::string(44, '0') + "Z", false},
      {"2024-01-01T00:00:00." + std::string(43, '0') + "Z", false},  // 64 bytes, but ten or more digits
  };
  for (const TimestampCase& c : cases) {
    EXPECT_EQ(isValidLedgerTimestamp(c.text), c.accepted) << c.text;
  }
}

TEST(LedgerTimestamp, RefusalIsTheTimestampFieldError) {
  try {
    checkLedgerTimestamp("2024-02-30T00:00:00Z");
    FAIL() << "no error";
  } catch (const KivoAuthorityLedgerValidationError& error) {
    EXPECT_EQ(error, KivoAuthorityLedgerValidationError::invalidField("timestamp"));
  }
  EXPECT_NO_THROW(checkLedgerTimestamp("2024-02-29T00:00:00Z"));
}

}  // namespace
}  // namespace kivo
