// The instants whose ISO-8601 text has a four-digit year from 0001 to 9999: the only ones the
// date formatters write in a form that reads back. Readers that store a date others will write
// again refuse the rest, so that a date never leaves in a form its next reader refuses.
//
//   if (!support::isWithinWritableYears(date)) throw ...;
#pragma once

#include "Support/time/date.h"

namespace support {

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z, in seconds since the reference date.
inline constexpr double kFirstWritableInstant = -63113904000.0;
inline constexpr double kEndOfWritableInstants = 252423993600.0;

// True for instants from 0001-01-01T00:00:00Z up to, not including, 10000-01-01T00:00:00Z;
// false for NaN and the infinities.
constexpr bool isWithinWritableYears(Date date) {
  const double seconds = date.timeIntervalSinceReferenceDate();
  return seconds >= kFirstWritableInstant && seconds < kEndOfWritableInstants;
}

}  // namespace support
