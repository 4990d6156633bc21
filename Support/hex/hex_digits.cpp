/*
 * Scans text for bytes that are not hexadecimal digits, and adds the length rule for digests.
 */
#include "Support/hex/hex_digits.h"

namespace support::hex {

bool containsNonHexDigit(std::string_view text) noexcept {
  for (const char c : text) {
    if (!isHexDigit(c)) return true;
  }
  return false;
}

// The length test also refuses "", in which the scan finds no fault.
bool isSHA256HexOfAnyCase(std::string_view text) noexcept { return text.size() == 64 && !containsNonHexDigit(text); }

}  // namespace support::hex
