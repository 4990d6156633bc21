// The syntax and calendar check of an authority ledger event's timestamp text: a complete
// date-time "YYYY-MM-DDThh:mm:ss", an optional fraction of at most nine digits, then "Z" or a
// "+hh:mm"/"-hh:mm" offset, naming a real moment of the proleptic Gregorian calendar (years 0001
// to 9999, no leap seconds). The text itself is never normalised; the check only accepts or refuses.
//
// The largest offset accepted is 18:00 either way (the widest fixed-offset zone the platforms'
// time-zone facilities represent); "+18:01" is refused.
#pragma once

#include <string_view>

namespace kivo {

inline constexpr int kMaxLedgerTimestampOffsetMinutes = 18 * 60;

// True when `text` is an acceptable ledger timestamp.
bool isValidLedgerTimestamp(std::string_view text);

// Throws KivoAuthorityLedgerValidationError::invalidField("timestamp") unless `text` is acceptable.
void checkLedgerTimestamp(std::string_view text);

}  // namespace kivo
