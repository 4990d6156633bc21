/*
 * Checks hkdfSha256 against the RFC 5869 SHA-256 vectors, against the same computation written out
 * with hmacSha256, and at the limits of the output length. A last test changes one input at a time
 * to show that key material, salt and info each reach the result. Outputs are compared as hex
 * text, two digits to a byte.
 */
#include "Platform/crypto/hkdf_sha256.h"

#include <gtest/gtest.h>

#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/hmac_sha256.h"
#include "Platform/crypto/test_vectors.h"

namespace platform::crypto {
namespace {

using test_vectors::hex;
using test_vectors::hexOf;

// Both ends are included: 0xb0 to 0xff gives 80 bytes. The counter is an int because a uint8_t
// would wrap from 0xff to 0 and the loop would never end.
support::Bytes counting(std::uint8_t from, std::uint8_t to) {
  support::Bytes bytes;
  for (int b = from; b <= to; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// The length is in bytes and okm in hex digits, so 42 bytes go with 84 digits. The 82-byte case
// needs three HMAC blocks, 32 + 32 + 18, and so exercises the chaining between blocks.
struct HkdfCase {
  const char* name;
  support::Bytes ikm;
  support::Bytes salt;
  support::Bytes info;
  std::size_t length;
  std::string okm;
};

TEST(HkdfSha256, MatchesRfc5869) {
  const HkdfCase cases[] = {
      {"basic", support::Bytes(22, 0x0b), counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"longer inputs and outputs", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"zero-length salt and info",
       support::Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexOf(hkdfSha256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
  }
}

TEST(HkdfSha256, EmptyInputKeyMaterialFollowsTheDefinition) {
  // Extract then expand written out with HMAC: PRK = HMAC(salt, IKM), T(1) = HMAC(PRK, info || 0x01).
  const auto salt = hex("000102030405060708090a0b0c");
  const support::Bytes info = support::Bytes::fromString("session");
  const HmacSha256Code prk = hmacSha256(salt, ByteView());
  support::Bytes block = info;
  block.push_back(0x01);
  // 32 bytes is exactly one SHA-256 block of output, so T(1) alone is the whole expected result.
  const HmacSha256Code t1 = hmacSha256(prk, block);
  EXPECT_EQ(hexOf(hkdfSha256(ByteView(), salt, info, 32)), hexOf(t1));
}

TEST(HkdfSha256, OutputLengthBounds) {
  const support::Bytes ikm(32, 0x42);
  EXPECT_TRUE(hkdfSha256(ikm, {}, {}, 0).empty());
  // The limit itself, 255 * 32 = 8160 bytes, must work, and 8161 must be refused.
  EXPECT_EQ(hkdfSha256(ikm, {}, {}, hkdfSha256MaxOutput).size(), hkdfSha256MaxOutput);
  try {
    hkdfSha256(ikm, {}, {}, hkdfSha256MaxOutput + 1);
    // Reached only if the call did not throw.
    FAIL() << "expected a refusal";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.code(), CryptoErrorCode::incorrectParameterSize);
  }
}

TEST(HkdfSha256, EveryInputChangesTheKey) {
  // Each variant below changes the case of one final letter in a single input, so an input that
  // was ignored would give the base value again.
  const auto base = hexOf(hkdfSha256(bytesOf("token"), bytesOf("salt"), bytesOf("info"), 32));
  EXPECT_NE(hexOf(hkdfSha256(bytesOf("tokeN"), bytesOf("salt"), bytesOf("info"), 32)), base);
  EXPECT_NE(hexOf(hkdfSha256(bytesOf("token"), bytesOf("salT"), bytesOf("info"), 32)), base);
  EXPECT_NE(hexOf(hkdfSha256(bytesOf("token"), bytesOf("salt"), bytesOf("infO"), 32)), base);
  // A shorter output is a prefix of a longer one.
  EXPECT_EQ(hexOf(hkdfSha256(bytesOf("token"), bytesOf("salt"), bytesOf("info"), 16)), base.substr(0, 32));
}

}  // namespace
}  // namespace platform::crypto
