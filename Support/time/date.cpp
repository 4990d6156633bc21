#include "Support/time/date.h"

#include <chrono>
#include <cmath>

namespace support {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day;
};

constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

static_assert(daysFromCivil(2001, 1, 1) * 86400 == 978307200);

constexpr bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonth(std::int64_t y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const unsigned d = static_cast<unsigned>(s[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + static_cast<int>(d);
  }
  out = v;
  return true;
}

// Whole milliseconds since the reference date. A tiny nudge keeps values such as 0.123, which
// a double stores as 0.12299999..., from losing a millisecond when cut.
std::int64_t referenceMilliseconds(Date date) {
  const double ms = std::floor(date.timeIntervalSinceReferenceDate() * 1000.0 + 1e-3);
  // Beyond ±2^62 ms no calendar form is meaningful; clamp instead of overflowing.
  constexpr double limit = 4.6e18;
  if (!(ms > -limit)) return static_cast<std::int64_t>(-limit);
  if (!(ms < limit)) return static_cast<std::int64_t>(limit);
  return static_cast<std::int64_t>(ms);
}

}  // namespace

Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(since).count();
  return fromTimeIntervalSince1970(seconds);
}

UTCFields utcFields(Date date) {
  const std::int64_t ms = referenceMilliseconds(date) + 978307200000LL;
  const std::int64_t days = floorDiv(ms, 86400000);
  const std::int64_t msOfDay = ms - days * 86400000;
  const Civil civil = civilFromDays(days);
  UTCFields f;
  f.year = civil.year;
  f.month = civil.month;
  f.day = civil.day;
  f.hour = static_cast<int>(msOfDay / 3600000);
  f.minute = static_cast<int>(msOfDay / 60000 % 60);
  f.second = static_cast<int>(msOfDay / 1000 % 60);
  f.millisecond = static_cast<int>(msOfDay % 1000);
  return f;
}

namespace {

char* putDigits(char* p, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

}  // namespace

std::size_t formatISO8601(Date date, bool milliseconds, char* out) {
  const UTCFields f = utcFields(date);
  char* p = out;
  std::int64_t year = f.year;
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  int width = 4;
  for (std::int64_t y = year; y >= 10000; y /= 10) ++width;
  p = putDigits(p, year, width);
  *p++ = '-';
  p = putDigits(p, f.month, 2);
  *p++ = '-';
  p = putDigits(p, f.day, 2);
  *p++ = 'T';
  p = putDigits(p, f.hour, 2);
  *p++ = ':';
  p = putDigits(p, f.minute, 2);
  *p++ = ':';
  p = putDigits(p, f.second, 2);
  if (milliseconds) {
    *p++ = '.';
    p = putDigits(p, f.millisecond, 3);
  }
  *p++ = 'Z';
  return static_cast<std::size_t>(p - out);
}

std::string formatISO8601(Date date) {
  char buf[40];
  return std::string(buf, formatISO8601(date, false, buf));
}

std::string formatISO8601Milliseconds(Date date) {
  char buf[40];
  return std::string(buf, formatISO8601(date, true, buf));
}

std::optional<Date> parseISO8601(std::string_view s, FractionalSeconds fraction) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  double frac = 0.0;
  if (s[pos] == '.') {
    if (fraction == FractionalSeconds::forbidden) return std::nullopt;
    ++pos;
    const std::size_t start = pos;
    double scale = 0.1;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += (s[pos] - '0') * scale;
      scale /= 10.0;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  } else if (fraction == FractionalSeconds::required) {
    return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offsetSeconds = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t unix =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  const double reference = static_cast<double>(unix - 978307200);
  return Date::fromTimeIntervalSinceReferenceDate(reference + frac);
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

Date ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::set(Date date) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = date;
}

void ManualClock::advance(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now_.addingTimeInterval(seconds);
}

}  // namespace support
