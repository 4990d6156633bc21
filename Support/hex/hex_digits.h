// Hexadecimal digit tests shared by every digest, escape and identifier check. Pure byte (or
// scalar) tests: they neither fold case nor trim, and they check no length; callers pair them
// with their own length rule.
#pragma once

#include <string_view>

namespace support::hex {

// "0"-"9", "A"-"F" or "a"-"f".
constexpr bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A Unicode scalar with a hexadecimal digit value: the ASCII digits and letters above and their
// fullwidth forms (U+FF10-U+FF19, U+FF21-U+FF26, U+FF41-U+FF46), for rules that read characters
// rather than bytes.
constexpr bool isHexDigitScalar(char32_t c) noexcept {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
         (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') || (c >= U'\uFF41' && c <= U'\uFF46');
}

// True as soon as one UTF-8 byte of `text` is not a hexadecimal digit; false for the empty text.
bool containsNonHexDigit(std::string_view text) noexcept;

// Exactly 64 hexadecimal digits of either case: a SHA-256 digest text as a peer may write it.
bool isSHA256HexOfAnyCase(std::string_view text) noexcept;

}  // namespace support::hex
