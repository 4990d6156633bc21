/*
 * Compares each byte with the three ASCII digit ranges and stops at the first one outside them.
 */
#include "KivoProtocol/artifacts/hex_digits.h"

namespace kivo {

namespace {

constexpr bool isHexDigit(unsigned char byte) noexcept {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

}  // namespace

bool containsNonHexDigit(std::string_view text) noexcept {
  for (const char c : text) {
    // The cast gives bytes above 0x7F their unsigned value even where char is signed.
    if (!isHexDigit(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace kivo
