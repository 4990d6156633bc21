/*
 * Compares digests with published values, checks that the byte and text overloads agree, and tries
 * the lower-case checks on texts that each miss the digest form in one way.
 */
#include "Support/hex/sha256_hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace support::hex {
namespace {

// NIST FIPS 180-2 examples and the digest of empty input.
TEST(Sha256Hex, MatchesPublishedDigests) {
  EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes plus the padding byte and the 8-byte length make 65, one more than a 64-byte
  // block, so the hash has to process a second block.
  EXPECT_EQ(sha256Hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Hex, BytesAndTextOfTheSameContentAgree) {
  const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(sha256Hex(bytes), sha256Hex(std::string_view("abc")));
  // An embedded zero byte is content, not a terminator.
  const std::string withZero("a\0b", 3);
  // Were the zero byte taken as the end, both calls would hash just "a" and agree.
  EXPECT_NE(sha256Hex(std::string_view(withZero)), sha256Hex(std::string_view("a")));
}

TEST(Sha256Hex, LowercaseDigestTextIsAByteTest) {
  const std::string good = sha256Hex(std::string_view("x"));
  EXPECT_TRUE(isLowercaseSHA256Hex(good));
  std::string upper = good;
  // Overwrites whatever digit stands there, so the text has an upper-case letter whatever the
  // digest is.
  upper[5] = 'A';
  struct Case {
    std::string text;
    const char* why;
  };
  const Case refused[] = {
      {good.substr(0, 63), "63 digits"},     {good + "0", "65 digits"},
      {upper, "an upper-case digit"},        {good.substr(0, 63) + "g", "a letter past f"},
      {good.substr(0, 63) + " ", "a space"}, {"", "empty"},
  };
  for (const Case& c : refused) EXPECT_FALSE(isLowercaseSHA256Hex(c.text)) << c.why;

  // Empty text passes this test, though the digest test above refuses it for its length.
  EXPECT_TRUE(isLowercaseHex(""));
  EXPECT_TRUE(isLowercaseHex("0123456789abcdef"));
  EXPECT_FALSE(isLowercaseHex("F"));
  // A byte such as 0xC3 is negative as a signed char and above "f" as an unsigned one, so it is
  // refused either way.
  EXPECT_FALSE(isLowercaseHex("\xc3\xa9"));
  EXPECT_FALSE(isLowercaseHex(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace support::hex
