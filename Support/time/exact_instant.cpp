#include "Support/time/exact_instant.h"

#include <cmath>
#include <string>

namespace support {
namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kReferenceDateSince1970 = 978'307'200;
}  // namespace

std::optional<ExactInstant> parseISO8601Exact(std::string_view text, FractionalSeconds fraction) {
  // The head "YYYY-MM-DDTHH:MM:SS" is 19 characters; a fraction, when there is one, follows it.
  // The text without its fraction goes through the one parser, so both accept the same texts.
  constexpr std::size_t kHead = 19;
  std::int32_t nanoseconds = 0;
  std::string_view whole = text;
  std::string withoutFraction;
  if (text.size() > kHead && text[kHead] == '.') {
    if (fraction == FractionalSeconds::forbidden) return std::nullopt;
    std::size_t pos = kHead + 1;
    std::int64_t scale = kNanosecondsPerSecond / 10;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      nanoseconds += static_cast<std::int32_t>((text[pos] - '0') * scale);
      scale /= 10;
    }
    if (pos == kHead + 1) return std::nullopt;
    withoutFraction.reserve(text.size());
    withoutFraction.append(text.substr(0, kHead)).append(text.substr(pos));
    whole = withoutFraction;
  } else if (fraction == FractionalSeconds::required) {
    return std::nullopt;
  }
  double sinceReference = 0.0;
  if (!detail::parseISO8601Seconds(whole, FractionalSeconds::forbidden, sinceReference)) return std::nullopt;
  // Whole seconds of a four-digit year: exact in a double.
  return ExactInstant{static_cast<std::int64_t>(sinceReference) + kReferenceDateSince1970, nanoseconds};
}

std::optional<ExactInstant> exactInstant(Date date) {
  const double x = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(x)) return std::nullopt;
  const double whole = std::floor(x);
  // Leave room for the shift to 1970 and a carry.
  if (!(std::fabs(whole) < 9.0e18)) return std::nullopt;
  std::int64_t seconds = static_cast<std::int64_t>(whole) + kReferenceDateSince1970;
  // x - whole is exact; only the scaling to nanoseconds rounds.
  auto nanoseconds = static_cast<std::int64_t>(std::llround((x - whole) * 1e9));
  if (nanoseconds >= kNanosecondsPerSecond) {
    nanoseconds -= kNanosecondsPerSecond;
    ++seconds;
  }
  return ExactInstant{seconds, static_cast<std::int32_t>(nanoseconds)};
}

std::optional<std::int64_t> nanosecondsBetween(ExactInstant later, ExactInstant earlier) {
  std::int64_t seconds = 0, scaled = 0, total = 0;
  if (__builtin_sub_overflow(later.seconds, earlier.seconds, &seconds)) return std::nullopt;
  if (__builtin_mul_overflow(seconds, kNanosecondsPerSecond, &scaled)) return std::nullopt;
  if (__builtin_add_overflow(scaled, std::int64_t{later.nanoseconds} - earlier.nanoseconds, &total)) {
    return std::nullopt;
  }
  return total;
}

}  // namespace support
