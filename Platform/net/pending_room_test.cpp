#include "Platform/net/pending_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace platform::net {

void PrintTo(const RoomChoice& choice, std::ostream* out) {
  switch (choice.kind) {
    case RoomChoice::Kind::admit: *out << "admit"; break;
    case RoomChoice::Kind::displace: *out << "displace " << choice.victim; break;
    case RoomChoice::Kind::refuse: *out << "refuse"; break;
  }
}

namespace {

// A table written one word a connection, in order of arrival: the source's letter, then "." for
// a silent connection, "+" for one whose peer has sent its first bytes, "*" for a held one
// ("a. b+ a*").
// The places view `words`, which must outlive them.
std::vector<PendingPlace> table(std::string_view words) {
  std::vector<PendingPlace> places;
  for (std::size_t i = 0; i + 1 < words.size(); i += 3) {
    places.push_back(PendingPlace{words.substr(i, 1), words[i + 1] != '.', words[i + 1] == '*'});
  }
  return places;
}

RoomChoice displace(std::size_t victim) { return RoomChoice{RoomChoice::Kind::displace, victim}; }
constexpr RoomChoice admit{};
constexpr RoomChoice refuse{RoomChoice::Kind::refuse, 0};

TEST(ChooseRoom, SilentConnectionsGiveWayBusiestSourceFirstThenTheLongestSilent) {
  struct Case {
    const char* what;
    const char* pending;
    const char* newcomer;
    RoomChoice choice;
  };
  // Limits: 4 in all, 2 of one source.
  const Case cases[] = {
      {"empty", "", "a", admit},
      {"room in the table and in the source's share", "a. b.", "c", admit},
      {"room, whatever has begun", "a+ a* b+", "c", admit},
      // A full table.
      {"every source holds one silent: the longest silent gives way", "a. b. c. d.", "e", displace(0)},
      {"the source holding the most silent first, not the longest silent", "a. b. c. c.", "e", displace(2)},
      {"the most silent ones, begun ones not counted", "a+ a. b. b.", "e", displace(2)},
      {"among sources holding as many, the longest silent", "a. b. b. a.", "e", displace(0)},
      {"the longest silent, past a longer pending one that has begun", "a+ b+ c. d.", "e", displace(2)},
      {"a silent one gives way before a busier source's begun ones", "a+ a+ b+ c.", "e", displace(3)},
      {"one begun connection of each source: the newcomer is refused", "a+ b+ c+ d+", "e", refuse},
      {"begun, and one place above the newcomer's source: refused", "a+ a+ b+ c+", "b", refuse},
      {"begun, but two places above the newcomer's source: the busiest gives way", "b+ a+ a+ c+", "e", displace(1)},
      {"a held connection never gives way", "a* a* b+ c+", "e", refuse},
      {"...the source's other ones may", "a* a+ a+ b+", "e", displace(1)},
      // A source with its share, table full or not.
      {"the source's own longest silent gives way", "a. b. a.", "a", displace(0)},
      {"the source's own silent one, past its begun one", "a+ b. a.", "a", displace(2)},
      {"a source whose share has all begun is refused", "a+ a+ b.", "a", refuse},
      {"...in a full table too, though others are silent", "a+ a* b. c.", "a", refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto places = table(c.pending);
    EXPECT_EQ(chooseRoom(places, c.newcomer, 4, 2), c.choice) << c.pending;
  }
}

TEST(ChooseRoom, LimitsBelowOneCountAsOne) {
  const auto one = table("a.");
  EXPECT_EQ(chooseRoom(one, "b", 0, 0), displace(0));
  EXPECT_EQ(chooseRoom(one, "a", 0, 0), displace(0));
  const auto begun = table("a+");
  EXPECT_EQ(chooseRoom(begun, "b", 0, 5), refuse);
  EXPECT_EQ(chooseRoom({}, "b", 0, 0), admit);
}

// Sixteen sources each holding one silent connection, as a flood from many addresses, and a
// newcomer from a new source again and again: the table turns over oldest first, but a
// connection whose first bytes arrived stays however many newcomers follow it. Once every
// connection has begun, newcomers are refused.
TEST(ChooseRoom, AConnectionThatHasBegunOutlastsAFloodFromManySources) {
  std::vector<std::string> sources;
  std::vector<bool> begun;
  for (int i = 0; i < 16; ++i) {
    sources.push_back(i == 5 ? "companion" : "flood " + std::to_string(i));
    begun.push_back(i == 5);
  }
  int refused = 0;
  for (int arrival = 0; arrival < 1000; ++arrival) {
    std::vector<PendingPlace> places;
    for (std::size_t i = 0; i < sources.size(); ++i) places.push_back(PendingPlace{sources[i], begun[i]});
    const std::string newcomer = "newcomer " + std::to_string(arrival);
    const RoomChoice choice = chooseRoom(places, newcomer, 16, 4);
    ASSERT_NE(choice.kind, RoomChoice::Kind::admit);
    if (choice.kind == RoomChoice::Kind::refuse) {
      refused++;
      continue;
    }
    ASSERT_NE(sources[choice.victim], "companion") << "arrival " << arrival;
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(choice.victim));
    begun.erase(begun.begin() + static_cast<std::ptrdiff_t>(choice.victim));
    sources.push_back(newcomer);
    begun.push_back(false);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_NE(std::find(sources.begin(), sources.end(), "companion"), sources.end());
  std::vector<PendingPlace> allBegun;
  for (const auto& source : sources) allBegun.push_back(PendingPlace{source, true});
  EXPECT_EQ(chooseRoom(allBegun, "late", 16, 4), refuse);
}

}  // namespace
}  // namespace platform::net
