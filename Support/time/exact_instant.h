// An instant as whole seconds since 1970 plus nanoseconds, for the few checks that must compare
// and subtract times without the rounding of a double `Date` (a millisecond apart must read as a
// millisecond apart). Texts parse straight into this form; a `Date` splits into it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/time/date.h"

namespace support {

struct ExactInstant {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, rounded toward the past
  std::int32_t nanoseconds = 0;  // 0 ... 999'999'999, added to `seconds`

  friend constexpr bool operator==(ExactInstant, ExactInstant) = default;
  friend constexpr auto operator<=>(ExactInstant, ExactInstant) = default;
};

// Accepts exactly the texts parseISO8601 accepts with the same `fraction` rule; fraction digits
// beyond the ninth are cut (toward the past).
std::optional<ExactInstant> parseISO8601Exact(std::string_view text,
                                              FractionalSeconds fraction = FractionalSeconds::forbidden);

// The instant a `Date` holds, to the nearest nanosecond; none for a non-finite date or one whose
// seconds do not fit 64 bits.
std::optional<ExactInstant> exactInstant(Date date);

// Nanoseconds from `earlier` to `later` (negative when `later` is before it); none when the
// difference does not fit a signed 64-bit integer (about 292 years).
std::optional<std::int64_t> nanosecondsBetween(ExactInstant later, ExactInstant earlier);

}  // namespace support
