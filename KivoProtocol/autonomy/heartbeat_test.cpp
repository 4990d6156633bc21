/*
 * Exercises nudge selection, the quiet state, the cadence clamp and the JSON coding, all around
 * the fixed instant kAt. Most nudge tests build a state with stateWith, whose run carries a
 * finding and no workspace, then change what is under test and ask for a nudge at kAt. The coding
 * test fills in the optional fields of such a state, round-trips it, and then damages one key at a
 * time to see which error and path come back.
 */
#include "KivoProtocol/autonomy/heartbeat.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using Outcome = KivoAutonomyHeartbeatOutcome;

const Date kAt = Date::fromTimeIntervalSince1970(1'738'000'000);

// Offsets are seconds from kAt, negative for the past.
KivoAutonomyHeartbeatFinding finding(double freshOffset) {
  return {.id = "f1",
          .source = "build",
          .title = "Build broke",
          .evidence = "2 errors",
          .dedupeKey = "build:2",
          .freshAt = kAt.addingTimeInterval(freshOffset),
          .cooldownUntil = std::nullopt};
}

// A state whose last run observed a finding from pulse "p" with the given cadence.
KivoAutonomyHeartbeatState stateWith(std::int64_t cadence, double freshOffset, double finishedOffset) {
  // Starting from the quiet state fills the headline and update time, leaving only the pulse and
  // the run to set.
  KivoAutonomyHeartbeatState state = KivoAutonomyHeartbeatState::quiet(kAt);
  state.pulses = {KivoAutonomyHeartbeatPulse::make("p", "Build", "build", cadence, std::nullopt, true)};
  // make has already raised 0 and -3 to 1, which would also give 120 s but through the
  // multiplication. Putting the raw value back sends those cases through the branch for cadences
  // below 1.
  state.pulses[0].cadenceMinutes = cadence;  // written later, not clamped
  // Workspace and generation stay absent, so callers must pass std::nullopt for both to get past
  // those checks.
  state.lastRun = KivoAutonomyHeartbeatRun{.id = "r1",
                                           .pulseID = "p",
                                           .outcome = Outcome::observe,
                                           .summary = "looked",
                                           .finding = finding(freshOffset),
                                           .startedAt = kAt.addingTimeInterval(finishedOffset - 5),
                                           .finishedAt = kAt.addingTimeInterval(finishedOffset)};
  return state;
}

// Pairs of cases one second apart pin the window's inclusive end: cadence 15 allows an age of 1800
// s and refuses 1801 s.
TEST(KivoAutonomyHeartbeatNudge, WindowFollowsThePulseCadence) {
  struct Case {
    const char* name;
    KivoAutonomyHeartbeatState state;
    bool nudged;
  };
  // The run names a pulse that is not in the list, so the fixed 1800 s window applies and an age
  // of 1799 s fits.
  KivoAutonomyHeartbeatState unknownPulse = stateWith(15, -1799, -1799);
  unknownPulse.lastRun->pulseID = "other";
  // Both pulses have the id "p". The first allows 120 s and the second would allow 7200 s, so
  // refusing an age of 121 s shows that the first one was used.
  KivoAutonomyHeartbeatState twoPulses = stateWith(1, -121, -121);
  twoPulses.pulses.push_back(KivoAutonomyHeartbeatPulse::make("p", "Again", "build", 60, std::nullopt, true));
  // The last four cases separate the two times. Fresh at +30 and finished at -10 gives a reference
  // of -10 and an age of 10 s, which is accepted. Both at +60 gives -60, exactly the tolerance,
  // while +90 gives -90 and fails. Fresh at -3600 and finished at 0 gives 3600 s, far beyond the
  // 120 s window of cadence 1.
  const Case cases[] = {
      {"cadence 15 at -1799 s", stateWith(15, -1799, -1799), true},
      {"cadence 15 at -1800 s", stateWith(15, -1800, -1800), true},
      {"cadence 15 at -1801 s", stateWith(15, -1801, -1801), false},
      {"cadence 0 at -120 s", stateWith(0, -120, -120), true},
      {"cadence 0 at -121 s", stateWith(0, -121, -121), false},
      {"cadence -3 at -121 s", stateWith(-3, -121, -121), false},
      {"cadence 90 at -7200 s", stateWith(90, -7200, -7200), true},
      {"cadence 90 at -7201 s", stateWith(90, -7201, -7201), false},
      {"no pulse of that id at -1799 s", unknownPulse, true},
      {"the first of two pulses decides", twoPulses, false},
      {"fresh 30 s ahead, finished 10 s ago", stateWith(1, 30, -10), true},
      {"both 60 s ahead", stateWith(1, 60, 60), true},
      {"both 90 s ahead", stateWith(1, 90, 90), false},
      {"fresh long ago, finished just now", stateWith(1, -3600, 0), false},
  };
  // The source is live and no workspace is involved, so the time window alone decides each result.
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.nowNudge(kAt, true, std::nullopt, std::nullopt).has_value(), c.nudged) << c.name;
  }
}

// The finding is 10 s old in a 1800 s window throughout, so age never causes a refusal here.
TEST(KivoAutonomyHeartbeatNudge, SourceWorkspaceAndGenerationMustMatch) {
  const KivoAutonomyHeartbeatState base = stateWith(15, -10, -10);
  const std::optional<KivoAutonomyHeartbeatNudge> nudge = base.nowNudge(kAt, true, std::nullopt, std::nullopt);
  // Must stop the test on failure, because the next check dereferences the nudge.
  ASSERT_TRUE(nudge);
  EXPECT_EQ(*nudge, (KivoAutonomyHeartbeatNudge{.outcome = Outcome::observe,
                                                .title = "Build broke",
                                                .evidence = "2 errors",
                                                .source = "build",
                                                .freshAt = kAt.addingTimeInterval(-10)}));
  EXPECT_FALSE(base.nowNudge(kAt, false, std::nullopt, std::nullopt));

  KivoAutonomyHeartbeatState inWorkspace = base;
  // The same word is spelled with one precomposed character here and with a letter plus combining
  // accent below. Canonical comparison accepts both, but the uppercase form is a different id.
  inWorkspace.lastRun->workspaceID = "caf\u00E9";
  EXPECT_FALSE(inWorkspace.nowNudge(kAt, true, std::nullopt, std::nullopt));
  EXPECT_TRUE(inWorkspace.nowNudge(kAt, true, "cafe\u0301", std::nullopt));
  EXPECT_FALSE(inWorkspace.nowNudge(kAt, true, "CAF\u00C9", std::nullopt));
  // The mismatch counts in the other direction too: a run without a workspace gives nothing to a
  // caller that names one.
  EXPECT_FALSE(base.nowNudge(kAt, true, "w1", std::nullopt));

  // The workspace matches from here on, which leaves the generation to decide: absent is refused,
  // the same instant accepted, one second later refused.
  inWorkspace.lastRun->workspaceGeneration = kAt.addingTimeInterval(-100);
  EXPECT_FALSE(inWorkspace.nowNudge(kAt, true, "caf\u00E9", std::nullopt));
  EXPECT_TRUE(inWorkspace.nowNudge(kAt, true, "caf\u00E9", kAt.addingTimeInterval(-100)));
  EXPECT_FALSE(inWorkspace.nowNudge(kAt, true, "caf\u00E9", kAt.addingTimeInterval(-99)));
}

TEST(KivoAutonomyHeartbeatNudge, QuietRunsAndRunsWithoutFindingsGiveNoneFromEitherForm) {
  KivoAutonomyHeartbeatState quietRun = stateWith(15, -10, -10);
  quietRun.lastRun->outcome = Outcome::quiet;
  // The outcome is set to suggest so that this state passes the outcome test and is stopped by the
  // absent finding alone.
  KivoAutonomyHeartbeatState noFinding = stateWith(15, -10, -10);
  noFinding.lastRun->outcome = Outcome::suggest;
  noFinding.lastRun->finding.reset();
  // The third state has no last run at all, which covers the remaining early exit.
  for (const KivoAutonomyHeartbeatState& state : {quietRun, noFinding, KivoAutonomyHeartbeatState::quiet(kAt)}) {
    EXPECT_FALSE(state.nowNudge());
    EXPECT_FALSE(state.nowNudge(kAt, true, std::nullopt, std::nullopt));
  }
  // The property skips the time and workspace checks.
  KivoAutonomyHeartbeatState old = stateWith(15, -86400 * 3, -86400 * 3);
  // The foreign workspace and the age of 259200 s would each be enough for the long form to
  // refuse.
  old.lastRun->workspaceID = "elsewhere";
  EXPECT_TRUE(old.nowNudge());
  EXPECT_FALSE(old.nowNudge(kAt, true, std::nullopt, std::nullopt));
}

TEST(KivoAutonomyHeartbeatState, QuietStateAndPulseClamp) {
  const KivoAutonomyHeartbeatState quiet = KivoAutonomyHeartbeatState::quiet(kAt);
  EXPECT_EQ(quiet.headline, "Heartbeat is quiet.");
  EXPECT_TRUE(quiet.pulses.empty() && quiet.recentRuns.empty() && quiet.findings.empty());
  EXPECT_FALSE(quiet.lastRun);
  EXPECT_EQ(quiet.updatedAt, kAt);
  // Values below the minimum are raised to 1, while 15 passes through unchanged further down.
  for (std::int64_t cadence : {0, -5}) {
    EXPECT_EQ(KivoAutonomyHeartbeatPulse::make("p", "t", "s", cadence, std::nullopt, true).cadenceMinutes, 1);
  }
  EXPECT_EQ(KivoAutonomyHeartbeatPulse::make("p", "t", "s", 15, std::nullopt, true).cadenceMinutes, 15);
  // Decoding does not go through make, so a cadence of 0 survives. The JSON also leaves out
  // quietHours, which is allowed because it is optional.
  const auto decoded = support::json::decode<KivoAutonomyHeartbeatPulse>(
      R"({"id":"p","title":"t","scope":"s","cadenceMinutes":0,"enabled":true})");
  EXPECT_EQ(decoded.cadenceMinutes, 0);
}

TEST(KivoAutonomyHeartbeatCoding, RoundTripsAndStrictKeys) {
  KivoAutonomyHeartbeatState full = stateWith(15, -10, -10);
  full.pulses[0].quietHours = "22-07";
  full.lastRun->workspaceID = "w1";
  full.lastRun->workspaceGeneration = kAt;
  full.lastRun->finding->cooldownUntil = kAt.addingTimeInterval(600);
  // Copied only after the optional fields are set, so the lists carry those values through the
  // round trip as well.
  full.recentRuns = {*full.lastRun};
  full.findings = {*full.lastRun->finding};
  expectRoundTrips(full);
  expectRoundTrips(KivoAutonomyHeartbeatState::quiet(kAt));
  // Compares exact text, which pins the key order as well as the omission of an absent lastRun
  // instead of a null.
  EXPECT_EQ(support::json::encode(KivoAutonomyHeartbeatState::quiet(Date())),
            R"({"pulses":[],"recentRuns":[],"findings":[],"headline":"Heartbeat is quiet.","updatedAt":0})");

  const Value json = toValue(full);
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // A missing required key, a null in its place and an unknown enum value are three different
  // errors. Raw values are case-sensitive, so "Observe" is rejected, and the path of a nested
  // failure is joined with dots.
  const Case cases[] = {
      {without(json, {"findings"}), DecodingErrorKind::keyNotFound, "findings"},
      {without(json, {"recentRuns"}), DecodingErrorKind::keyNotFound, "recentRuns"},
      {replacing(json, {"headline"}, Value()), DecodingErrorKind::valueNotFound, "headline"},
      {replacing(json, {"lastRun", "outcome"}, Value("Observe")), DecodingErrorKind::dataCorrupted, "lastRun.outcome"},
      {without(json, {"lastRun", "finding", "dedupeKey"}), DecodingErrorKind::keyNotFound, "lastRun.finding.dedupeKey"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyHeartbeatState>(c.input, c.kind, c.path)) << c.path;
  }
  // For an optional field, a missing key and an explicit null both decode to absent.
  EXPECT_FALSE(fromValue<KivoAutonomyHeartbeatState>(without(json, {"lastRun"})).lastRun);
  EXPECT_FALSE(fromValue<KivoAutonomyHeartbeatState>(replacing(json, {"lastRun"}, Value())).lastRun);
  expectRawValues<KivoAutonomyHeartbeatOutcome>({"quiet", "observe", "suggest"});
}

}  // namespace
}  // namespace kivo
