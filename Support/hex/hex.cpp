/*
 * Converts bytes to hexadecimal text and back, two digits per byte with the high half first.
 */
#include "Support/hex/hex.h"

namespace support::hex {
namespace {

constexpr char lowerDigits[] = "0123456789abcdef";

// -1 for a byte that is not an ASCII hexadecimal digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encodeHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(lowerDigits[byte >> 4]);
    text.push_back(lowerDigits[byte & 0x0f]);
  }
  return text;
}

std::optional<Bytes> decodeHex(std::string_view text) {
  // The loop reads text[i + 1] without a bounds check, so an odd length has to be refused before
  // it.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    // Tested before the shift, since a -1 would otherwise be merged into a byte. With "a0", high
    // is 10 and low is 0, giving 0xA0.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return bytes;
}

}  // namespace support::hex
