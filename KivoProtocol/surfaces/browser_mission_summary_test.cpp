/*
 * Checks the mission and replay summaries from three sides: what the make functions adjust, what
 * JSON decoding accepts unadjusted, and what equality tells apart. Small builders supply numbered
 * events and missions, and the tests turn them into JSON values, edit one place and decode again.
 * The contrast matters: make clamps counts and trims events, while decoding keeps a negative count
 * or a fifteen-event list as it was sent.
 */
#include "KivoProtocol/surfaces/browser_mission_summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// The number goes into the id, the title and the time, so two events with different numbers differ
// and a trimmed list shows exactly which ones were kept.
KivoBrowserReplayEventSummary event(int n) {
  return {"e" + std::to_string(n),           "Event " + std::to_string(n), std::nullopt, "navigation",
          KivoBrowserReplayOutcome::success, at(760'000'000 + n)};
}

// Both ends are included: events(9, 20) gives twelve events, and a start above the end gives an
// empty list.
std::vector<KivoBrowserReplayEventSummary> events(int from, int to) {
  std::vector<KivoBrowserReplayEventSummary> list;
  for (int n = from; n <= to; ++n) list.push_back(event(n));
  return list;
}

// Leaves the three optional fields empty, so a test can vary the counts alone or fill in the rest
// afterwards.
KivoBrowserMissionSummary mission(std::int64_t completed, std::int64_t total) {
  return KivoBrowserMissionSummary::make("m-1", "Book a table", KivoBrowserMissionPhase::browsing, std::nullopt,
                                         completed, total, std::nullopt, std::nullopt, at(760'000'000));
}

TEST(KivoBrowserMissionSummary, MakeClampsCountsOnTheirOwn) {
  struct Case {
    std::int64_t completed, total, keptCompleted, keptTotal;
  };
  // Each count is raised to zero without regard to the other: {5, 3} stays 5 of 3, so completed
  // may exceed total.
  const Case cases[] = {{-3, -1, 0, 0}, {5, 3, 5, 3}, {-1, 4, 0, 4}, {2, 7, 2, 7}};
  for (const Case& c : cases) {
    const KivoBrowserMissionSummary m = mission(c.completed, c.total);
    EXPECT_EQ(m.completedStepCount, c.keptCompleted);
    EXPECT_EQ(m.totalStepCount, c.keptTotal);
  }
}

TEST(KivoBrowserReplaySummary, MakeKeepsTheLastTwelveEvents) {
  struct Case {
    std::vector<KivoBrowserReplayEventSummary> given;
    std::int64_t total;
    std::vector<KivoBrowserReplayEventSummary> kept;
    std::int64_t keptTotal;
  };
  // Trimming drops the oldest events: of 1 to 20, events 9 to 20 stay. The total is then raised to
  // at least the number kept, so 0 becomes 12 and 1 becomes 3, while 40 stays because it may count
  // events no longer listed.
  const Case cases[] = {
      {events(1, 20), 0, events(9, 20), 12},
      {events(1, 12), 40, events(1, 12), 40},
      {events(1, 3), 1, events(1, 3), 3},
      {{}, -5, {}, 0},
  };
  for (const Case& c : cases) {
    const KivoBrowserReplaySummary replay = KivoBrowserReplaySummary::make(c.given, c.total, "verified");
    EXPECT_EQ(replay.events, c.kept);
    EXPECT_EQ(replay.totalEventCount, c.keptTotal);
    EXPECT_EQ(replay.latestVerification, "verified");
  }
}

TEST(KivoBrowserMissionCoding, RoundTripsAndDecodingCases) {
  KivoBrowserMissionSummary full = mission(2, 5);
  full.currentStep = "Choosing a time";
  full.verificationSummary = "table held";
  full.receiptID = "receipt-1";
  full.phase = KivoBrowserMissionPhase::waitingApproval;
  KivoBrowserReplayEventSummary detailed = event(1);
  detailed.detail = "opened https://example.com/";
  detailed.outcome = KivoBrowserReplayOutcome::failure;
  const KivoBrowserReplaySummary replay = KivoBrowserReplaySummary::make({detailed, event(2)}, 9, std::nullopt);
  expectRoundTrips(mission(0, 0));
  expectRoundTrips(full);
  expectRoundTrips(replay);
  // Nine fields less the three empty optionals leaves six keys; an empty optional is left out, not
  // written as null.
  EXPECT_EQ(toValue(mission(0, 0)).asObject()->size(), 6u);

  const Value missionJSON = toValue(full);
  // make would cut a longer list to twelve, so twelve events are encoded first and three more are
  // appended to the JSON array by hand.
  Value::Array list =
      *toValue(KivoBrowserReplaySummary::make(events(1, 12), 0, std::nullopt)).find("events")->asArray();
  for (const auto& e : events(13, 15)) list.push_back(toValue(e));
  const Value replayJSON =
      replacing(replacing(toValue(replay), {"events"}, Value(list)), {"totalEventCount"}, Value(-2));
  Value::Array badList = list;
  // Index 13 holds event 14, beyond the twelve that make keeps, so the case also shows that
  // decoding reads the later entries.
  badList[13] = without(badList[13], {"outcome"});
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"snake-case phase",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserMissionSummary>(
             replacing(missionJSON, {"phase"}, Value("waiting_approval")), DecodingErrorKind::dataCorrupted, "phase"));
       }},
      {"negative counts kept",
       [&] {
         const auto m = fromValue<KivoBrowserMissionSummary>(replacing(missionJSON, {"completedStepCount"}, Value(-4)));
         EXPECT_EQ(m.completedStepCount, -4);
       }},
      {"fifteen events kept with a low total",
       [&] {
         const auto r = fromValue<KivoBrowserReplaySummary>(replayJSON);
         EXPECT_EQ(r.events.size(), 15u);
         EXPECT_EQ(r.totalEventCount, -2);
       }},
      {"one bad event fails the replay at its place",
       [&] {
         // The error path names the array index as well as the key, and one incomplete event
         // rejects the whole replay instead of being skipped.
         EXPECT_TRUE(failsToDecode<KivoBrowserReplaySummary>(replacing(replayJSON, {"events"}, Value(badList)),
                                                             DecodingErrorKind::keyNotFound, "events[13].outcome"));
       }},
      {"null detail is absent",
       [&] {
         const auto e = fromValue<KivoBrowserReplayEventSummary>(replacing(toValue(detailed), {"detail"}, Value()));
         EXPECT_FALSE(e.detail.has_value());
       }},
      {"no updatedAt",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserMissionSummary>(without(missionJSON, {"updatedAt"}),
                                                              DecodingErrorKind::keyNotFound, "updatedAt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

TEST(KivoBrowserMissionEquality, PresenceCounts) {
  KivoBrowserReplayEventSummary emptyDetail = event(1);
  emptyDetail.detail = "";
  EXPECT_NE(emptyDetail, event(1));
  // A missing verification and an empty one are different values, although both carry no text.
  EXPECT_NE(KivoBrowserReplaySummary::make({}, 0, std::nullopt), KivoBrowserReplaySummary::make({}, 0, ""));
  const auto phases = support::json::allCases<KivoBrowserMissionPhase>();
  ASSERT_EQ(phases.size(), 7u);
  // Pins the position as well as the spelling: reordering the phases would break this even with
  // unchanged raw values.
  EXPECT_EQ(support::json::rawValue(phases[2]), "waitingApproval");
  EXPECT_EQ(support::json::allCases<KivoBrowserReplayOutcome>().size(), 3u);
}

}  // namespace
}  // namespace kivo
