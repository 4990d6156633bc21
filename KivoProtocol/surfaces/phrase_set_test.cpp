/*
 * Compares the one-pass phrase search with a plain search for each phrase, on short texts and on
 * texts long enough for the four-stretch scan. Further tests cover table numbers above 63 and the
 * limit of 128 tables. The sets are built from spans over the constant arrays below.
 */
#include "KivoProtocol/surfaces/phrase_set.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::surfaces {
namespace {

// "run" is a prefix of "run it", so a match must be reported in the middle of a longer phrase too.
constexpr std::array<std::string_view, 3> kVerbs{"run it", "run", "execute"};
constexpr std::array<std::string_view, 2> kPlaces{"in chat", "chat window"};
constexpr std::array<std::string_view, 2> kSigns{"/", "\\"};
constexpr std::array<std::string_view, 1> kOverlap{"aab"};

// Which tables a search phrase by phrase finds: the answer the set must give.
std::uint64_t oneByOne(std::string_view text, const std::vector<std::span<const std::string_view>>& tables) {
  // The mask has 64 bits, so this suits at most 64 tables; its callers pass four.
  std::uint64_t found = 0;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const std::string_view phrase : tables[t]) {
      if (text.find(phrase) != std::string_view::npos) found |= std::uint64_t{1} << t;
    }
  }
  return found;
}

TEST(PhraseSet, FindsWhatASearchPhraseByPhraseFinds) {
  const std::vector<std::span<const std::string_view>> tables{kVerbs, kPlaces, kSigns, kOverlap};
  const PhraseSet set(tables);
  for (const std::string_view text :
       {"", "please run", "rerun", "execut", "in cha", "the chat window", "a/b", "c:\\d", "aaab", "aaa",
        "in chatting, execute", "ru n", "x\xff run it"}) {
    EXPECT_EQ(set.tablesFound(text), oneByOne(text, tables)) << text;
  }
  // kOverlap is table 3, hence bit 3, which is 8. After "aa" the third 'a' is not the wanted 'b',
  // yet the scan must keep the last two letters as a new start.
  EXPECT_EQ(set.tablesFound("aaab"), 8u);  // found after a failed partial match
}

TEST(PhraseSet, LongTextsFindPhrasesAcrossTheStretchesScannedTogether) {
  // A long text is scanned in four stretches; a phrase placed across each place where one
  // stretch could end is still found, and only the tables whose phrases are there.
  const std::vector<std::span<const std::string_view>> tables{kVerbs, kPlaces, kSigns, kOverlap};
  const PhraseSet set(tables);
  // The longest phrase has 11 bytes, so the side-by-side scan starts at 4 * (10 + 256) = 1064
  // bytes and both sizes use it. 4096 divides evenly by four; 5003 leaves 3 bytes over for the
  // last stretch.
  for (const std::size_t size : {std::size_t{4096}, std::size_t{5003}}) {
    // The bound leaves room for all 11 bytes of "chat window", so the replacement never changes
    // the text's size.
    for (std::size_t at = 0; at + 11 < size; at += at < 40 || (at % (size / 4)) < 24 || (at % (size / 4)) > size / 4 - 24 ? 1 : 97) {
      for (const std::string_view phrase : {std::string_view("chat window"), std::string_view("aab")}) {
        // A run of 'x' completes no phrase, so only the inserted one can match.
        std::string text(size, 'x');
        text.replace(at, phrase.size(), phrase);
        ASSERT_EQ(set.tablesFound(text), oneByOne(text, tables)) << size << " " << at << " " << phrase;
      }
    }
  }
}

TEST(PhraseSet, TablesBeyondTheSixtyFourthAreTold) {
  // Tables not assigned below stay empty and never match.
  std::vector<std::span<const std::string_view>> tables(100);
  tables[3] = kVerbs;
  tables[70] = kPlaces;
  tables[99] = kSigns;
  const PhraseSet set(tables);
  const PhraseTables found = set.allTablesFound("run it in chat");
  EXPECT_TRUE(found.has(3));
  EXPECT_TRUE(found.has(70));
  EXPECT_FALSE(found.has(99));
  // "a/b" is found only in table 99, which lies in the second word, so the 64-bit answer is 0.
  EXPECT_EQ(set.tablesFound("a/b"), 0u);
  EXPECT_TRUE(set.allTablesFound("a/b").has(99));
}

TEST(PhraseSet, RefusesMoreThanAHundredAndTwentyEightTables) {
  std::vector<std::span<const std::string_view>> tables(129, kSigns);
  EXPECT_THROW(PhraseSet{tables}, std::invalid_argument);
}

}  // namespace
}  // namespace kivo::surfaces
