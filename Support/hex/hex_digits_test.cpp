/*
 * Runs tables of accepted and refused input through the byte test, the scalar test and the digest
 * test, with most weight on characters that border the digit ranges.
 */
#include "Support/hex/hex_digits.h"

#include <gtest/gtest.h>

#include <string>

namespace support::hex {
namespace {

TEST(HexDigits, ClassifiesEveryByteOfTheText) {
  struct Case {
    std::string text;
    bool containsNonHex;
  };
  // "/" and ":" enclose "0"-"9", "@" and "`" stand just before "A" and "a", and "G" and "g" just
  // after the last letters, so a range one character too wide fails here. The explicit length 3
  // keeps the text after the zero byte.
  const Case cases[] = {
      {"", false},
      {"0aF9", false},
      {"0123456789abcdefABCDEF", false},
      {"0x12", true},
      {"g", true},
      {"G", true},
      {"ab cd", true},
      {"\xC3\xA9", true},  // é: both bytes are outside the digit set
      {std::string("a\0b", 3), true},
      {"abc/", true},
      {"abc:", true},  // bytes next to the digit ranges
      {"abc@", true},
      {"abc`", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsNonHexDigit(c.text), c.containsNonHex) << c.text;
  }
}

TEST(HexDigits, ScalarsIncludeTheFullwidthFormsOnly) {
  struct Case {
    char32_t scalar;
    bool hex;
  };
  // U+FF0F, U+FF1A, U+FF27 and U+FF47 lie directly outside the fullwidth ranges and catch a wrong
  // bound.
  const Case cases[] = {
      {U'0', true},       {U'9', true},       {U'a', true},
      {U'F', true},       {U'g', false},      {U'/', false},
      {U':', false},      {U'@', false},      {U'`', false},
      {U'\uFF10', true},  {U'\uFF19', true},  {U'\uFF21', true},
      {U'\uFF26', true},  {U'\uFF41', true},  {U'\uFF46', true},
      {U'\uFF0F', false}, {U'\uFF1A', false}, {U'\uFF27', false},
      {U'\uFF47', false}, {U'\u0660', false},  // Arabic-Indic zero: a decimal digit, not a hex digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHexDigitScalar(c.scalar), c.hex) << static_cast<std::uint32_t>(c.scalar);
    // Only ASCII scalars fit the byte test: cast to a char, U+FF10 would shrink to its low byte
    // 0x10.
    if (c.scalar < 0x80) {
      EXPECT_EQ(isHexDigit(static_cast<char>(c.scalar)), c.hex);
    }
  }
}

TEST(HexDigits, DigestTextOfAnyCaseIsSixtyFourDigits) {
  struct Case {
    std::string text;
    bool digest;
  };
  // The entries ending in "g" and " " keep 64 bytes, so only the digit test can refuse them.
  const Case cases[] = {
      {std::string(64, 'a'), true},
      {std::string(64, 'F'), true},
      {std::string(32, 'a') + std::string(32, 'B'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSHA256HexOfAnyCase(c.text), c.digest) << c.text;
}

}  // namespace
}  // namespace support::hex
