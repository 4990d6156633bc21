/*
 * Pins the hexadecimal form down with hand-set digest bytes, known SHA-256 results and texts that
 * must be refused.
 */
#include "KivoProtocol/runner_host/hex_digest.h"

#include <gtest/gtest.h>

namespace brannic {
namespace {

TEST(HexDigest, ByteStringsAreTwoLowerCaseDigitsPerByteInOrder) {
  // Bytes left unset are zero. The four set below cover a zero, a leading zero digit, the largest
  // byte and the last position.
  platform::crypto::Sha256Digest digest{};
  digest[0] = 0x00;
  digest[1] = 0x0a;
  digest[2] = 0xff;
  digest[31] = 0xb7;
  const std::vector<std::string> strings = sha256HexByteStrings(digest);
  ASSERT_EQ(strings.size(), 32u);
  EXPECT_EQ(strings[0], "00");
  EXPECT_EQ(strings[1], "0a");
  EXPECT_EQ(strings[2], "ff");
  EXPECT_EQ(strings[31], "b7");
}

TEST(HexDigest, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256Hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HexDigest, LowercaseSha256TextTest) {
  const std::string good = sha256Hex(std::string_view("x"));
  EXPECT_TRUE(isLowercaseSHA256Hex(good));
  struct Case {
    std::string text;
    const char* why;
  };
  std::string upper = good;
  // The text is still 64 characters long, so the letter case alone causes the refusal.
  upper[5] = 'A';
  const Case refused[] = {
      {good.substr(0, 63), "63 digits"},
      {good + "0", "65 digits"},
      {upper, "an upper-case digit"},
      {good.substr(0, 63) + "g", "a letter past f"},
      {good.substr(0, 63) + " ", "a space"},
      {"", "empty"},
  };
  for (const Case& c : refused) EXPECT_FALSE(isLowercaseSHA256Hex(c.text)) << c.why;
}

TEST(HexDigest, NonLowercaseHexDigitIsAByteTest) {
  EXPECT_FALSE(containsNonLowercaseHexDigit(""));
  EXPECT_FALSE(containsNonLowercaseHexDigit("0123456789abcdef"));
  EXPECT_TRUE(containsNonLowercaseHexDigit("F"));
  // Both bytes of this character lie outside the ASCII range, so neither matches a digit, whether
  // char is signed or not.
  EXPECT_TRUE(containsNonLowercaseHexDigit("\xc3\xa9"));
  // The length of 3 keeps the NUL in the view; without it the view would be "a", which is a valid
  // digit.
  EXPECT_TRUE(containsNonLowercaseHexDigit(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace brannic
