/*
 * Compares hmacSha256 with the RFC 4231 vectors plus an empty key and message, then checks that
 * isValidHmacSha256 accepts the full, unaltered code and nothing near it. Byte inputs come from
 * small helpers for repeated bytes, text and hex, and results are compared as lowercase hex.
 */
#include "Platform/crypto/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hex;
using test_vectors::hexOf;

// Key and message are raw bytes, while the expected code is hex text.
struct HmacCase {
  const char* name;
  support::Bytes key;
  support::Bytes message;
  std::string code;  // a prefix of the code when the vector is truncated
};

// The byte comes first here and the count second, the reverse of the Bytes constructor:
// repeated(0x0b, 20) is twenty bytes of 0x0b.
support::Bytes repeated(std::uint8_t byte, std::size_t count) { return support::Bytes(count, byte); }
support::Bytes text(std::string_view s) { return support::Bytes::fromString(s); }

// The 131-byte keys are longer than SHA-256's 64-byte block, so HMAC hashes them first; the
// shorter keys are padded instead. Both paths are covered.
std::vector<HmacCase> rfc4231Cases() {
  return {
      {"1", repeated(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated(0xaa, 20), repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (truncated)", repeated(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeated(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeated(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
}

TEST(HmacSha256, MatchesRfc4231) {
  for (const auto& c : rfc4231Cases()) {
    const std::string code = hexOf(hmacSha256(c.key, c.message));
    // Compares as many digits as the vector holds: 32 digits, or 16 bytes, for the truncated case
    // and all 64 for the others.
    EXPECT_EQ(code.substr(0, c.code.size()), c.code) << "test case " << c.name;
  }
}

TEST(HmacSha256, ValidatesOnlyTheExactCode) {
  const auto key = text("Jefe");
  const auto message = text("what do ya want for nothing?");
  const HmacSha256Code code = hmacSha256(key, message);
  EXPECT_TRUE(isValidHmacSha256(code, key, message));

  // First, middle and last byte, each with one bit flipped, so a comparison that stopped early
  // would be caught.
  for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
    HmacSha256Code altered = code;
    altered[i] ^= 0x01;
    EXPECT_FALSE(isValidHmacSha256(altered, key, message)) << "byte " << i;
  }
  EXPECT_FALSE(isValidHmacSha256(ByteView(code).first(31), key, message));
  // These 16 bytes are a correct prefix, yet they are refused: truncated codes are never valid
  // here, even though the vector test compares one by prefix.
  EXPECT_FALSE(isValidHmacSha256(ByteView(code).first(16), key, message));
  // The first 32 bytes are right and one zero byte follows, so only the length check can refuse
  // it.
  support::Bytes longer(code.begin(), code.end());
  longer.push_back(0);
  EXPECT_FALSE(isValidHmacSha256(longer, key, message));
  EXPECT_FALSE(isValidHmacSha256(ByteView(), key, message));
  // The code is genuine, but the key and then the message differ from the signed ones in their
  // last character.
  EXPECT_FALSE(isValidHmacSha256(code, text("Jeff"), message));
  EXPECT_FALSE(isValidHmacSha256(code, key, text("what do ya want for nothing!")));
}

}  // namespace
}  // namespace platform::crypto
