#include "Support/time/date.h"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace support {
namespace {

// Days before each month, counting from March so that a leap day falls at the end of the year.
constexpr std::uint32_t kDaysBeforeMonthFromMarch[] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

// Division by 100 as a multiplication, exact for every year the calculation below meets.
constexpr std::uint32_t hundredths(std::uint32_t y) {
  return static_cast<std::uint32_t>(std::uint64_t{y} * 42949673u >> 32);
}
static_assert([] {
  for (std::uint32_t y = 0; y < 11000; ++y) {
    if (hundredths(y) != y / 100) return false;
  }
  return true;
}());

// Days from 1970-01-01 to a civil date of a four-digit year (proleptic Gregorian calendar).
// Counting from 400 years before year 0 keeps every quantity small and non-negative, so all of
// it is shifts and multiplications.
constexpr std::int64_t daysFromCivil(int year, int month, int day) {
  const std::uint32_t y = static_cast<std::uint32_t>(year + 400 - (month <= 2 ? 1 : 0));
  const std::uint32_t dayOfYear = kDaysBeforeMonthFromMarch[month - 1] + static_cast<std::uint32_t>(day) - 1;
  const std::uint32_t centuries = hundredths(y);
  const std::uint32_t days = y * 365 + (y >> 2) - centuries + (centuries >> 2) + dayOfYear;
  return static_cast<std::int64_t>(days) - 146097 - 719468;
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
static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(1969, 12, 31) == -1);
static_assert(daysFromCivil(0, 1, 1) == -719528 && daysFromCivil(0, 3, 1) == -719468);
static_assert(daysFromCivil(9999, 12, 31) == 2932896);

constexpr bool isLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int daysInMonth(int y, int m) { return m == 2 && isLeap(y) ? 29 : kDaysInMonth[m - 1]; }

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

// Eight characters as one little-endian word, first character in the lowest byte.
std::uint64_t loadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// A layout such as "0000-00-" as a word: '0' stands for any digit, every other character must
// appear as it is.
struct WordLayout {
  std::uint64_t literal = 0;  // the layout's own characters
  std::uint64_t digits = 0;   // 0xFF in each byte that holds a digit
};

constexpr WordLayout layout(const char (&text)[9]) {
  WordLayout l;
  for (int i = 7; i >= 0; --i) {
    l.literal = l.literal << 8 | static_cast<unsigned char>(text[i]);
    l.digits = l.digits << 8 | (text[i] == '0' ? 0xFFu : 0u);
  }
  return l;
}

// Whether `w` fits the layout, all eight bytes at once. A byte is a digit when its high nibble is
// 3 and adding 6 leaves it so. A digit place holding something else can carry into its neighbour,
// but only from 0xFA or more, which the nibble test already refuses.
constexpr bool fits(std::uint64_t w, WordLayout l) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u, sixes = 0x0606060606060606u;
  const std::uint64_t literals = (w ^ l.literal) & ~l.digits;
  const std::uint64_t nibble = (w & high & l.digits) ^ (threes & l.digits);
  const std::uint64_t nine = ((w + (sixes & l.digits)) & high & l.digits) ^ (threes & l.digits);
  return (literals | nibble | nine) == 0;
}

constexpr WordLayout kDateLayout = layout("0000-00-");  // characters 0-7
constexpr WordLayout kDayLayout = layout("00T00:00");   // characters 8-15
constexpr WordLayout kTimeLayout = layout("00:00:00");  // characters 11-18

static_assert(fits(0x2D38302D35323032u, kDateLayout));  // "2025-08-"
static_assert(!fits(0x2D38302D35323A32u, kDateLayout) && !fits(0x2D38302D35322F32u, kDateLayout));

// The value of byte `i` of a word that fits a layout, less '0'.
constexpr int digitAt(std::uint64_t w, int i) { return static_cast<int>((w >> (8 * i)) & 0xFF) - '0'; }

struct DateTimeHead {
  int year, month, day, hour, minute, second;
};

// "YYYY-MM-DDTHH:MM:SS" from the first 19 of at least 20 readable characters; the fields are
// not yet range-checked.
std::optional<DateTimeHead> readHead(const char* p) {
  const std::uint64_t date = loadWord(p), dayHour = loadWord(p + 8), time = loadWord(p + 11);
  if (!fits(date, kDateLayout) || !fits(dayHour, kDayLayout) || !fits(time, kTimeLayout)) return std::nullopt;
  DateTimeHead h;
  h.year = digitAt(date, 0) * 1000 + digitAt(date, 1) * 100 + digitAt(date, 2) * 10 + digitAt(date, 3);
  h.month = digitAt(date, 5) * 10 + digitAt(date, 6);
  h.day = digitAt(dayHour, 0) * 10 + digitAt(dayHour, 1);
  h.hour = digitAt(time, 0) * 10 + digitAt(time, 1);
  h.minute = digitAt(time, 3) * 10 + digitAt(time, 4);
  h.second = digitAt(time, 6) * 10 + digitAt(time, 7);
  return h;
}

// The weights of the fractional digits: 0.1, then each the previous divided by ten. The first
// ones come from a table filled by those very divisions, so the sum is the same to the bit and
// the reading of a common fraction waits on no division.
constexpr std::size_t kTabledWeights = 24;
constexpr std::array<double, kTabledWeights> kDigitWeights = [] {
  std::array<double, kTabledWeights> w{};
  double scale = 0.1;
  for (double& v : w) {
    v = scale;
    scale /= 10.0;
  }
  return w;
}();

// The weight of digit `n + 1` given that of digit `n`.
double nextWeight(std::size_t n, double weight) {
  return n + 1 < kTabledWeights ? kDigitWeights[n + 1] : weight / 10.0;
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

bool detail::parseISO8601Seconds(std::string_view s, FractionalSeconds fraction, double& sinceReferenceDate) {
  // The shortest accepted text is the head and "Z".
  if (s.size() < 20) return false;
  const std::optional<DateTimeHead> head = readHead(s.data());
  if (!head) return false;
  const auto [year, month, day, hour, minute, second] = *head;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::size_t pos = 19;
  double frac = 0.0;
  if (s[pos] == '.') {
    if (fraction == FractionalSeconds::forbidden) return false;
    ++pos;
    const std::size_t start = pos;
    double weight = kDigitWeights[0];
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      frac += (s[pos] - '0') * weight;
      weight = nextWeight(pos - start, weight);
    }
    if (pos == start) return false;
  } else if (fraction == FractionalSeconds::required) {
    return false;
  }
  std::int64_t offsetSeconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return false;
    }
    offsetSeconds = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  const std::int64_t unix =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  const double reference = static_cast<double>(unix - 978307200);
  sinceReferenceDate = reference + frac;
  return true;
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
