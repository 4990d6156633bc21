#include "KivoProtocol/artifacts/hex_digits.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(HexDigits, ClassifiesEveryByteOfTheText) {
  struct Case {
    std::string text;
    bool containsNonHex;
  };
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

}  // namespace
}  // namespace kivo
