/*
 * Checks the text form in both directions, then the random identifiers. Accepted texts are
 * compared byte by byte, and refusals are tried with wrong lengths, misplaced hyphens and a bad
 * character at each position. Random identifiers are checked for their fixed bits, a round trip
 * through text, and their use as keys in hashed and ordered sets.
 */
#include "Support/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace support {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  const auto a = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  const auto b = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(a->bytes()[0], 0xE6);
  EXPECT_EQ(a->bytes()[15], 0x5F);
}

TEST(Uuid, RefusesAnythingButTheHyphenatedForm) {
  // The text with its first hyphen one place early still has 36 characters, so length alone does
  // not refuse it.
  for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                          "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5fa",
                          "e621e1f-8c36c-495a-93fc-0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                          "e621e1f8-c36c-495a-93fc 0c247a3e6e5f", " e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

TEST(Uuid, ReadsEveryDigitAtItsPlace) {
  const auto mixed = Uuid::parse("0123aBcD-4567-89Ef-fEdC-Ba9876543210");
  ASSERT_TRUE(mixed.has_value());
  const Uuid::Bytes expected = {0x01, 0x23, 0xAB, 0xCD, 0x45, 0x67, 0x89, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(mixed->bytes(), expected);
  // Comparing the optional itself makes a failed parse unequal, so no separate check is needed.
  EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000"), Uuid());
  EXPECT_EQ(Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff")->string(), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  // Each single digit set in an otherwise zero identifier lands in its own nibble.
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  // Counts digits without hyphens. The digit at index 9 is nibble 8, the high half of byte 4, so
  // that byte is expected to be 0xA0.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < zero.size(); ++i) {
    if (zero[i] == '-') continue;
    std::string text = zero;
    text[i] = 'a';
    const auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << text;
    Uuid::Bytes bytes{};
    bytes[nibble / 2] = nibble % 2 == 0 ? 0xA0 : 0x0A;
    EXPECT_EQ(id->bytes(), bytes) << text;
    ++nibble;
  }
}

TEST(Uuid, RefusesABadCharacterAnywhere) {
  const std::string good = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  ASSERT_TRUE(Uuid::parse(good).has_value());
  // Characters just outside each hex range, and bytes a signed char would make negative.
  const std::string nonHex = std::string("/:@G`g-{ \x7f\x80\xff", 12) + std::string(1, '\0');
  for (std::size_t i = 0; i < good.size(); ++i) {
    // At a hyphen's place hex digits are wrong too, so some are added; the first six of the other
    // list leave out its own hyphen.
    const std::string replacements = good[i] == '-' ? std::string("0aA_ ") + nonHex.substr(0, 6) : nonHex;
    for (const char r : replacements) {
      if (r == good[i]) continue;
      std::string text = good;
      text[i] = r;
      // The character is printed as a number because several of them have no visible form.
      EXPECT_FALSE(Uuid::parse(text).has_value()) << i << " " << int(r);
    }
  }
  // Runs over lengths 0 to 35, each a correct beginning that is too short.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(Uuid::parse(good.substr(0, n)).has_value()) << n;
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  std::set<Uuid> ordered;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    // The top two bits of byte 8 are fixed at binary 10: a random 0xFF is stored as 0xBF, which
    // shifts down to 2.
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(id.string()), id);
    seen.insert(id);
    ordered.insert(id);
  }
  // The first set relies on the hash and equality, the second on the ordering, so each must tell
  // all 64 apart.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(ordered.size(), 64u);
}

}  // namespace
}  // namespace support
