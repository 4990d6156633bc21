#include "KivoProtocol/surfaces/phrase_set.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::surfaces {
namespace {

constexpr std::array<std::string_view, 3> kVerbs{"run it", "run", "execute"};
constexpr std::array<std::string_view, 2> kPlaces{"in chat", "chat window"};
constexpr std::array<std::string_view, 2> kSigns{"/", "\\"};
constexpr std::array<std::string_view, 1> kOverlap{"aab"};

// Which tables a search phrase by phrase finds: the answer the set must give.
std::uint64_t oneByOne(std::string_view text, const std::vector<std::span<const std::string_view>>& tables) {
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
  EXPECT_EQ(set.tablesFound("aaab"), 8u);  // found after a failed partial match
}

TEST(PhraseSet, RefusesMoreThanSixtyFourTables) {
  std::vector<std::span<const std::string_view>> tables(65, kSigns);
  EXPECT_THROW(PhraseSet{tables}, std::invalid_argument);
}

}  // namespace
}  // namespace kivo::surfaces
