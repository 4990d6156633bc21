/*
 * Checks the encoder's digit order and letter case, the round trip over all byte values, and the
 * texts the decoder must refuse.
 */
#include "Support/hex/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support::hex {
namespace {

using support::Bytes;

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByteInOrder) {
  EXPECT_EQ(encodeHex(Bytes{}), "");
  EXPECT_EQ(encodeHex(Bytes{0x00}), "00");
  EXPECT_EQ(encodeHex(Bytes{0x0f, 0xa0, 0xff, 0x10}), "0fa0ff10");
  EXPECT_EQ(encodeHex(Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "deadbeef");
}

TEST(HexEncode, CoversEveryByteValueAndRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const std::string text = encodeHex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Offset 504 is 252 * 2, so the remaining eight digits are the bytes 0xFC to 0xFF.
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(decodeHex(text), std::optional<Bytes>(all));
}

TEST(HexDecode, AcceptsBothLetterCases) {
  EXPECT_EQ(decodeHex(""), std::optional<Bytes>(Bytes{}));
  EXPECT_EQ(decodeHex("DEADbeef"), std::optional<Bytes>(Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(decodeHex("00ff"), std::optional<Bytes>(Bytes{0x00, 0xff}));
}

TEST(HexDecode, RefusesAnythingButAnEvenRunOfDigits) {
  // Odd lengths such as "0 0" stop at the length test. "0g" and "g0" are even and reach the digit
  // test, with the fault in the low and the high place.
  const char* refused[] = {
      "0", "abc", "0g", "g0", "0x00", " 00", "00 ", "0 0", "00\n", "+1", "-1", "zz", "０１", "é0",
  };
  for (const char* text : refused) {
    EXPECT_EQ(decodeHex(text), std::nullopt) << '"' << text << '"';
  }
  // The literal is split so that the last "0" is not read as part of the octal escape; the length
  // 4 keeps the zero byte, which must be refused as a digit.
  EXPECT_EQ(decodeHex(std::string("00\0"
                                  "0",
                                  4)),
            std::nullopt);
}

}  // namespace
}  // namespace support::hex
