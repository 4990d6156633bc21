/*
 * Checks counting, splitting and prefix cutting by grapheme cluster, first on fixed texts and then
 * against each other on generated ones. Further tests cover views into the caller's text, long
 * input and use from several threads.
 */
#include "Support/text/graphemes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace support::text {
namespace {

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

struct CountCase {
  const char* what;
  std::string text;
  std::size_t characters;
};

TEST(Graphemes, CountsUserPerceivedCharacters) {
  // Regional indicators pair up from the left, so three make one flag and one single. The literal
  // with FF and FE is split because "b" is a hexadecimal digit and would otherwise extend the
  // escape before it.
  const CountCase cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"CR LF is one character", "a\r\nb", 3},
      {"LF CR is two", "\n\r", 2},
      {"precomposed letter", "caf\u00E9", 4},
      {"letter with a combining mark", "cafe\u0301", 4},
      {"letter with two combining marks", "e\u0301\u0323x", 2},
      {"lone combining mark", "\u0301", 1},
      {"emoji ZWJ family", family, 1},
      {"family twice", family + family, 2},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD", 1},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
      {"flag and a lone regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", 2},
      {"conjoining Hangul jamo", "\u1112\u1161\u11AB", 1},
      {"keycap sequence", "1\uFE0F\u20E3", 1},
      {"ill-formed bytes count one each",
       "a\xFF\xFE"
       "b",
       4},
      {"embedded zero byte", std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(characterCount(c.text), c.characters) << c.what;
  }
}

TEST(Graphemes, PrefixNeverSplitsACharacter) {
  // Four characters in 3 + 25 + 8 + 1 = 37 bytes. Limit 4 is below 37 and goes through ICU, while
  // limit 100 returns at the size check.
  const std::string text = "e\u0301" + family + "\U0001F1E9\U0001F1EAz";
  EXPECT_EQ(prefixCharacters(text, 0), "");
  EXPECT_EQ(prefixCharacters(text, 1), "e\u0301");
  EXPECT_EQ(prefixCharacters(text, 2), "e\u0301" + family);
  EXPECT_EQ(prefixCharacters(text, 3), "e\u0301" + family + "\U0001F1E9\U0001F1EA");
  EXPECT_EQ(prefixCharacters(text, 4), text);
  EXPECT_EQ(prefixCharacters(text, 100), text);
  EXPECT_EQ(prefixCharacters("", 5), "");
  // CR LF counts once, so two characters take three bytes.
  EXPECT_EQ(prefixCharacters("a\r\nb", 2), "a\r\n");
}

// The prefix's short cuts (a text within the limit, ASCII) agree with ICU's own boundaries, which
// `characters` always takes, at every limit.
TEST(Graphemes, PrefixAgreesWithTheBoundariesAtEveryLimit) {
  std::vector<std::string> texts = {
      "",         "a",     "\r",         "\r\n",         "a\r\nb",          "\r\r\n\n\r",
      "\n\r\n\r", "abc\r", "x\r\ny\r\n", "caf\u00E9",    "e\u0301e\u0301",  family + "ab" + family,
      "\xFF",     "a\xC3", "\xE2\x82z",  "\xF0\x9F\x87", "ok\xED\xA0\x80!", std::string("a\0\r\nb", 5),
  };
  // A fixed seed gives the same texts on every run, so a failure can be repeated; the unsigned
  // arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  // Lead and continuation bytes mix with line ends, so the texts hold valid pairs such as C3 A9 as
  // well as broken sequences.
  const char alphabet[] = {'a', '\r', '\n', ' ', '\x80', '\xC3', '\xA9', '\xCC', '\x81', '\xF0', '\x9F'};
  for (int n = 0; n < 200; ++n) {
    std::string text;
    for (int i = 0; i < n % 23; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Takes the top byte, because the low bits of a generator modulo a power of two repeat after
      // short periods.
      text += alphabet[(seed >> 24) % sizeof alphabet];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::vector<std::string_view> pieces = characters(text);
    for (std::size_t limit = 0; limit <= text.size() + 2; ++limit) {
      std::size_t expected = 0;
      // The pieces adjoin from offset 0, so the sizes of the first `limit` pieces add up to where
      // the prefix must end.
      for (std::size_t i = 0; i < limit && i < pieces.size(); ++i) expected += pieces[i].size();
      const std::string_view prefix = prefixCharacters(text, limit);
      EXPECT_EQ(prefix.data(), text.data());
      EXPECT_EQ(prefix.size(), expected) << testing::PrintToString(text) << " limit " << limit;
    }
  }
}

TEST(Graphemes, PrefixViewsTheGivenText) {
  const std::string text = "abc\u00E9";
  // The final é makes the text non-ASCII and its 5 bytes exceed the limit, so this prefix comes
  // from the ICU path.
  const std::string_view prefix = prefixCharacters(text, 2);
  EXPECT_EQ(prefix.data(), text.data());
  EXPECT_EQ(prefix.size(), 2u);
}

TEST(Graphemes, LongTextMatchesRepeatedCount) {
  std::string text;
  // Each round adds two characters, so 10000 rounds give 20000; the odd limit 12345 cuts just
  // after a family.
  for (int i = 0; i < 10000; ++i) text += family + "e\u0301";
  EXPECT_EQ(characterCount(text), 20000u);
  EXPECT_EQ(characterCount(prefixCharacters(text, 12345)), 12345u);
}

TEST(Graphemes, ThreadsCountIndependently) {
  // Each thread has its own break iterator; a shared one would mix texts.
  std::vector<std::size_t> counts(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of counts, so no lock is needed.
    threads.emplace_back([t, &counts] {
      std::string text;
      for (std::size_t i = 0; i <= t; ++i) text += family + "e\u0301";
      std::size_t total = 0;
      for (int round = 0; round < 500; ++round) total += characterCount(text);
      counts[t] = total;
    });
  }
  for (auto& thread : threads) thread.join();
  // Thread 3 counts four pairs, 8 characters, 500 times: 4000.
  for (std::size_t t = 0; t < counts.size(); ++t) EXPECT_EQ(counts[t], 500 * 2 * (t + 1)) << t;
}

TEST(Graphemes, CharactersSplitAtClusterBoundaries) {
  const std::vector<std::string_view> pieces = characters("ae\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\r\n");
  const std::vector<std::string_view> expected = {"a", "e\xCC\x81", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\r\n"};
  EXPECT_EQ(pieces, expected);  // a, é with a combining mark, a flag, CR LF
  EXPECT_TRUE(characters("").empty());
}

}  // namespace
}  // namespace support::text
