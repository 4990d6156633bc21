/*
 * Checks byte and UTF-16 counts side by side, so that each row fixes both measures of one text,
 * then the ASCII test on both sides of its 0x7F to 0x80 edge.
 */
#include "Support/text/encoding_length.h"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

struct LengthCase {
  const char* what;
  std::string text;
  std::size_t utf8Bytes;
  std::size_t utf16Units;
};

TEST(EncodingLength, CountsBytesAndUTF16Units) {
  // The family is four emoji of 4 bytes and three joiners of 3, so 16 + 9 = 25 bytes, and 4 * 2 +
  // 3 = 11 units.
  const LengthCase cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "abc", 3, 3},
      {"two-byte scalar", "\u00E9", 2, 1},
      {"three-byte scalar", "\u20AC", 3, 1},
      {"supplementary scalar is a surrogate pair", "\U0001F600", 4, 2},
      {"emoji ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 25, 11},
      {"combining sequence", "e\u0301", 3, 2},
      {"lone ill-formed byte", "\xFF", 1, 1},
      {"truncated three-byte sequence is one U+FFFD", "\xE2\x82", 2, 1},
      {"truncated four-byte sequence is one U+FFFD", "\xF0\x9F\x98", 3, 1},
      {"encoded surrogate is three U+FFFD", "\xED\xA0\x80", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Length(c.text), c.utf8Bytes) << c.what;
    EXPECT_EQ(utf16Length(c.text), c.utf16Units) << c.what;
  }
}

TEST(EncodingLength, RecognisesASCII) {
  EXPECT_TRUE(isASCII(""));
  EXPECT_TRUE(isASCII("plain text\t\n\x7F"));
  // The length 3 keeps the zero byte and the "b" in the text.
  EXPECT_TRUE(isASCII(std::string("a\0b", 3)));
  EXPECT_FALSE(isASCII("caf\u00E9"));
  EXPECT_FALSE(isASCII("\x80"));
}

}  // namespace
}  // namespace support::text
