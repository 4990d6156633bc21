/*
 * Pins down the regex wrapper's behaviour: search semantics, replacement, group offsets, compile
 * errors and sharing between threads. Blank trimming and word capitalization are tested here too,
 * with tables of input and expected output.
 */
#include "Support/text/regular_expression.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/text/blank_trimming.h"
#include "Support/text/word_capitalization.h"

namespace support::text {
namespace {

struct SearchCase {
  const char* pattern;
  std::string text;
  bool found;
};

TEST(RegularExpression, SearchKeepsIcuMeaning) {
  // The paired cases show what the boundaries do: "abc++" fails because the look-behind sees "b"
  // before the "c", and "snakes" fails because no word boundary follows "snake".
  const SearchCase cases[] = {
      {"^do not\\s", "do not run", true},
      {"^do not\\s", "x\ndo not run", false},  // caret: start of the whole text only
      {"a\\s+b", "a\n\tb", true},              // \s spans line breaks
      {"(?<=[.!?;])\\s+", "one. two", true},
      {"(?<=[.!?;])\\s+", "one two", false},
      {"(?is)<html\\b[^>]*>.*?</html\\s*>", "<HTML>\nx\n</Html >", true},
      {"(?<![\\w])c\\+\\+(?![\\w])", "in c++ please", true},
      {"(?<![\\w])c\\+\\+(?![\\w])", "abc++", false},
      {"\\bgo\\b", "let\u2019s go", true},
      {"\\b(?:snake|game)\\b", "snakes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegularExpression(c.pattern).search(c.text), c.found) << c.pattern << " on " << c.text;
  }
}

TEST(RegularExpression, ReplaceAllReplacesEveryMatchAndExpandsGroups) {
  EXPECT_EQ(RegularExpression("\\s+").replaceAll("a \n\t b  c", " "), "a b c");
  // Three pairs match, "iT", "eM" and "2X", and each gets a space between its two groups. "e2"
  // stays joined because "2" is not an upper-case letter.
  EXPECT_EQ(RegularExpression("([a-z0-9])([A-Z])").replaceAll("uiThemeMode2X", "$1 $2"), "ui Theme Mode2 X");
  EXPECT_EQ(RegularExpression("x").replaceAll("\u00e9x\u00e9", "\u2014"), "\u00e9\u2014\u00e9");
  EXPECT_EQ(RegularExpression("q").replaceAll("abc", " "), "abc");
}

TEST(RegularExpression, FirstMatchGivesGroupsAsUTF8Offsets) {
  const RegularExpression expression("^(.+?):([1-9][0-9]*):(?:([1-9][0-9]*):)?");
  const std::string text = "\u00e9t\u00e9/a:0:12: rest";
  const auto groups = expression.firstMatch(text);
  ASSERT_TRUE(groups.has_value());
  // Three capturing groups plus the whole match; the "(?:" group is not counted.
  ASSERT_EQ(groups->size(), 4u);
  ASSERT_TRUE((*groups)[1] && (*groups)[2]);
  // Both accented letters take two bytes, so this group spans bytes 0 to 9, though it is only 7
  // UTF-16 units long. Unconverted indices would cut it short.
  EXPECT_EQ(text.substr((*groups)[1]->begin, (*groups)[1]->end - (*groups)[1]->begin), "\u00e9t\u00e9/a:0");
  EXPECT_EQ(text.substr((*groups)[2]->begin, (*groups)[2]->end - (*groups)[2]->begin), "12");
  EXPECT_FALSE((*groups)[3].has_value());  // the optional column took no part
  EXPECT_EQ((*groups)[0]->end, text.find(" rest"));
  EXPECT_FALSE(expression.firstMatch("no digits here").has_value());
}

TEST(RegularExpression, RefusesAPatternThatDoesNotCompile) {
  EXPECT_THROW(RegularExpression("(unclosed"), std::invalid_argument);
}

TEST(RegularExpression, OneCompiledPatternServesManyThreads) {
  const RegularExpression pattern("\\bneedle\\b");
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized meanwhile, so the
  // counters need no lock. They are read after the joins.
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pattern, &hits, t] {
      for (int i = 0; i < 200; ++i) hits[static_cast<std::size_t>(t)] += pattern.search("a needle here") ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int h : hits) EXPECT_EQ(h, 200);
}

TEST(BlankTrimming, TrimsBlanksAndTabsButNotLineBreaks) {
  // Trimming stops at the first line break, so "\n a \n" keeps even its inner blanks, while
  // no-break, ideographic and em spaces go. An ill-formed byte counts as content.
  const std::pair<std::string, std::string> cases[] = {
      {" \ta b\t ", "a b"}, {"\n a \n", "\n a \n"}, {"\u00A0\u3000x\u2003", "x"}, {"", ""},
      {" \t ", ""},         {" \xFF ", "\xFF"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trimBlanksAndTabs(input), expected) << input;
}

TEST(WordCapitalization, CapitalisesEachWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"deep think", "Deep Think"},
      {"FAST", "Fast"},
      {"a\tb\nc", "A\tB\nC"},
      {"  two  blanks ", "  Two  Blanks "},
      {"\u00dfx", "SSx"},
      {"\u00e9COLE", "\u00c9cole"},
      {"", ""},
      {"on-device", "On-device"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(capitalizedWords(input), expected) << input;
}

}  // namespace
}  // namespace support::text
