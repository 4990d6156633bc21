#include "Support/time/proof_time_text.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace support {

std::string proofTimeText(Date date) {
  const double seconds = date.timeIntervalSince1970();
  char buffer[64];
  const double magnitude = std::fabs(seconds);
  // Plain decimal notation in the range where a time can lie, exponent form beyond it.
  const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const auto written = plain ? std::to_chars(std::begin(buffer), std::end(buffer), seconds, std::chars_format::fixed)
                             : std::to_chars(std::begin(buffer), std::end(buffer), seconds);
  std::string text(buffer, written.ptr);
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace support
