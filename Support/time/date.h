// Instants in time and the clocks that read them.
// A `Date` is a number of seconds since 2001-01-01T00:00:00Z held as a double, so arithmetic and
// comparisons behave exactly like the instants the host application exchanges with us.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class Date {
 public:
  // Seconds between 1970-01-01T00:00:00Z and the reference date 2001-01-01T00:00:00Z.
  static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

  constexpr Date() = default;  // the reference date itself

  static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) { return Date(seconds); }
  static constexpr Date fromTimeIntervalSince1970(double seconds) {
    return Date(seconds - timeIntervalBetween1970AndReferenceDate);
  }
  // The current instant of the system clock.
  static Date now();

  constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
  constexpr double timeIntervalSince1970() const { return seconds_ + timeIntervalBetween1970AndReferenceDate; }
  // Seconds from `other` to this instant (positive when this one is later).
  constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
  constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) { return a.seconds_ <=> b.seconds_; }

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0.0;
};

// How many fractional-second digits an ISO-8601 text may or must carry when parsed.
enum class FractionalSeconds { forbidden, optional, required };

// Parses an ISO-8601 internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of any
// number of digits (as `fraction` allows), then "Z" or a "+HH:MM"/"-HH:MM" offset. Upper-case
// "T" and "Z" only; every field is range-checked (no 24:00, no leap second, no 31 April).
inline std::optional<Date> parseISO8601(std::string_view text,
                                        FractionalSeconds fraction = FractionalSeconds::forbidden);

namespace detail {
// The reading behind parseISO8601, kept out of line. It answers in a flag and a plain double
// so that no optional crosses the call: returned in registers, one is assembled through memory
// in a way that stalls the caller's first read of it, which costs more than the reading itself.
bool parseISO8601Seconds(std::string_view text, FractionalSeconds fraction, double& sinceReferenceDate);
}  // namespace detail

inline std::optional<Date> parseISO8601(std::string_view text, FractionalSeconds fraction) {
  double seconds = 0.0;
  if (!detail::parseISO8601Seconds(text, fraction, seconds)) return std::nullopt;
  return Date::fromTimeIntervalSinceReferenceDate(seconds);
}

// "2025-01-02T03:04:05Z": UTC, the sub-second part cut off (rounded toward the past).
std::string formatISO8601(Date date);
// "2025-01-02T03:04:05.678Z": UTC with milliseconds, the rest cut off.
std::string formatISO8601Milliseconds(Date date);
// Both forms into a caller's buffer of at least 32 bytes; returns the length written.
std::size_t formatISO8601(Date date, bool milliseconds, char* out);

// The calendar fields of an instant in UTC, for callers that format dates their own way.
struct UTCFields {
  std::int64_t year = 2001;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
UTCFields utcFields(Date date);

// A source of the current time, injected wherever code reads the clock so tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override { return Date::now(); }
  // One shared instance; it holds no state.
  static const SystemClock& shared();
};

// A clock that only moves when told to; safe to read and move from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = Date()) : now_(start) {}
  Date now() const override;
  void set(Date date);
  void advance(double seconds);

 private:
  mutable std::mutex mutex_;
  Date now_;
};

}  // namespace support
