/*
 * Checks trimming at both ends of a text and, separately, the classification of single scalars
 * that trimming relies on. The tables pair white space of several byte lengths with look-alikes
 * that must be kept.
 */
#include "Support/text/whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

struct TrimCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(Whitespace, TrimsBothEndsOnly) {
  const TrimCase cases[] = {
      {"spaces", "  a b  ", "a b"},
      {"inner white space kept", "\ta \n b\t", "a \n b"},
      {"ideographic and no-break spaces", "\u3000\u00A0x\u00A0\u3000", "x"},
      {"newlines of every kind", "\n\r\x0B\x0C x \u2028\u2029\u0085", "x"},
      {"spaces of the Zs category", "\u1680\u2000\u2005\u200A\u202F\u205F x", "x"},
      {"zero-width space is content", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"byte order mark is content", "\uFEFFx", "\uFEFFx"},
      {"empty", "", ""},
      {"all blank", " \t\r\n\u3000", ""},
      {"combining mark after a trimmed space stays", " \u0301a", "\u0301a"},
      {"trailing combining mark stays", "a\u0301 ", "a\u0301"},
      {"ill-formed bytes stay", "\xFF \xFE", "\xFF \xFE"},
      {"ill-formed byte then space", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.expected) << c.what;
  }
}

TEST(Whitespace, ClassifiesScalars) {
  for (char32_t yes : {U' ', U'\t', U'\n', U'\r', U'\x0B', U'\x0C', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    // The cast prints the scalar as a number in the failure message.
    EXPECT_TRUE(isWhitespaceOrNewline(yes)) << static_cast<unsigned>(yes);
  }
  // U+200B, U+FEFF, U+180E and U+00AD are format characters without the White_Space property.
  for (char32_t no : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E', U'\u00AD', U'\U0001F600'}) {
    EXPECT_FALSE(isWhitespaceOrNewline(no)) << static_cast<unsigned>(no);
  }
}

}  // namespace
}  // namespace support::text
