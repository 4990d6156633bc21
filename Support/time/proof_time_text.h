// The one text form of an instant inside signed messages and computed identities: seconds since
// 1970 in the shortest decimal that reads back to the same double, always with a fractional part
// ("1733000000.0", "1733000000.25"). Every producer and checker of such texts calls this function.
#pragma once

#include <string>

#include "Support/time/date.h"

namespace support {

// Beyond any plausible time (magnitudes from 1e16, or below 1e-4 but not zero) the exponent form
// is written instead: "1e+16".
std::string proofTimeText(Date date);

}  // namespace support
