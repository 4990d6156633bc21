/*
 * Accepts or refuses a timestamp by walking it once from the left: the fixed-width date and time,
 * an optional fraction, then the zone. The form must hold to the last character before the
 * calendar and clock ranges are examined; only the offset's own hours and minutes are checked as
 * they are read. `checkLedgerTimestamp` turns a refusal into the ledger's field error.
 */
#include "KivoProtocol/tasks/ledger_timestamp.h"

#include <cstddef>

#include "KivoProtocol/tasks/authority_ledger_error.h"

namespace kivo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` ASCII digits at `at` into `value`.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Keeps the loop inside the text. On a later failure `value` may hold part of a number, so
  // callers use it only after true.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool expect(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// 1900 divides by 100 but not by 400, so it is no leap year; 2000 is one.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Needs a month from 1 to 12, since `month - 1` indexes the table; the caller checks that range
// first.
int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool isValidLedgerTimestamp(std::string_view text) {
  // The length limit comes first, so an oversized text is never scanned.
  if (text.empty() || text.size() > static_cast<std::size_t>(KivoAuthorityLedgerLimits::maxTimestampLength)) {
    return false;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, 0, 4, year) || !expect(text, 4, '-') || !readDigits(text, 5, 2, month) ||
      !expect(text, 7, '-') || !readDigits(text, 8, 2, day) || !expect(text, 10, 'T') ||
      !readDigits(text, 11, 2, hour) || !expect(text, 13, ':') || !readDigits(text, 14, 2, minute) ||
      !expect(text, 16, ':') || !readDigits(text, 17, 2, second)) {
    return false;
  }
  // The fixed part fills indexes 0 to 18.
  std::size_t at = 19;
  std::size_t fractionDigits = 0;
  if (expect(text, at, '.')) {
    ++at;
    while (at < text.size() && isDigit(text[at])) {
      ++at;
      ++fractionDigits;
    }
    if (fractionDigits == 0) return false;
  }
  int offsetMinutes = 0;
  if (expect(text, at, 'Z')) {
    ++at;
  } else if (expect(text, at, '+') || expect(text, at, '-')) {
    const bool negative = text[at] == '-';
    int offsetHour = 0, offsetMinute = 0;
    if (!readDigits(text, at + 1, 2, offsetHour) || !expect(text, at + 3, ':') ||
        !readDigits(text, at + 4, 2, offsetMinute)) {
      return false;
    }
    // A sign, two digits, a colon and two digits make six characters.
    at += 6;
    if (offsetHour > 23 || offsetMinute > 59) return false;
    // The sign applies to the whole sum: "-05:30" gives -330.
    offsetMinutes = (offsetHour * 60 + offsetMinute) * (negative ? -1 : 1);
  } else {
    return false;
  }
  if (at != text.size()) return false;  // the whole text, nothing after the zone

  if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12) return false;
  if (fractionDigits > 9) return false;
  // "+18:01" is 1081 minutes, one over the limit of 1080.
  if (offsetMinutes > kMaxLedgerTimestampOffsetMinutes || offsetMinutes < -kMaxLedgerTimestampOffsetMinutes) {
    return false;
  }
  // Years are numbered from 0001: there is no year 0000.
  if (year < 1) return false;
  return day >= 1 && day <= daysInMonth(year, month);
}

void checkLedgerTimestamp(std::string_view text) {
  if (!isValidLedgerTimestamp(text)) throw KivoAuthorityLedgerValidationError::invalidField("timestamp");
}

}  // namespace kivo
