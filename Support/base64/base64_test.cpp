#include "Support/base64/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace support {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
    const auto back = base64Decode(encoded);
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(back->view(), plain);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9v====", "Zh==", "Zm9=", "Zm-v",
                          "Zm_v", "Zm=v", "Z=9v", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64, RefusesStrayBitsBeforePadding) {
  // The last character before "=" or "==" may only carry bits that land in a whole byte.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t value = 0; value < alphabet.size(); ++value) {
    const char c = alphabet[value];
    const auto two = base64Decode(std::string("Zm9vZ") + c + "==");
    ASSERT_EQ(two.has_value(), value % 16 == 0) << c;
    if (two) {
      EXPECT_EQ(two->view(), std::string("foo") + char(0x64 | (value >> 4)));
    }
    const auto one = base64Decode(std::string("Zm") + c + "=");
    ASSERT_EQ(one.has_value(), value % 4 == 0) << c;
    if (one) {
      EXPECT_EQ(one->view(), std::string("f") + char(0x60 | (value >> 2)));
    }
  }
}

TEST(Base64, RefusesABadCharacterAnywhere) {
  // A long text so that any block-wise reading is covered, with the fault moved through every
  // position of the main part and of the padded tail.
  std::string plain;
  for (int i = 0; i < 199; ++i) plain.push_back(static_cast<char>(i * 7));
  const std::string good = base64Encode(plain);
  ASSERT_EQ(good.substr(good.size() - 2), "==");
  ASSERT_EQ(base64Decode(good)->view(), plain);
  const std::string bad = std::string("-_=. \n\x7f\x80\xff", 9) + std::string(1, '\0');
  for (std::size_t i = 0; i + 2 < good.size(); ++i) {
    for (const char r : bad) {
      std::string text = good;
      text[i] = r;
      EXPECT_FALSE(base64Decode(text).has_value()) << i << " " << int(r);
    }
  }
  for (std::size_t n = 1; n <= 3; ++n) {
    EXPECT_FALSE(base64Decode(good.substr(0, good.size() - n)).has_value()) << n;
    EXPECT_FALSE(base64Decode(good + std::string(n, 'A')).has_value()) << n;
  }
  EXPECT_FALSE(base64Decode(good + good).has_value());  // padding in the middle
  EXPECT_EQ(base64Decode(good.substr(0, good.size() - 4) + "AAAA")->size(), plain.size() + 2);
  EXPECT_EQ(base64Decode("")->size(), 0u);
}

TEST(Base64, RoundTripsEveryByte) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(base64Decode(base64Encode(part)), part);
  }
}

}  // namespace
}  // namespace support
