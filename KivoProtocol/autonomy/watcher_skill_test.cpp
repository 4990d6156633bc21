/*
 * Checks how watcher and skill summaries are built, written and read back, and the raw texts of
 * their four enumerations. Each record has a builder, and the tests change one key of its JSON to
 * see whether decoding refuses it and under which path. The main point is the gap between
 * construction, which fills in initial values, and decoding, which demands the keys.
 */
#include "KivoProtocol/autonomy/watcher_skill.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Names just the first four fields; the others take the initial values declared in the struct,
// which the first test relies on.
KivoAutonomyWatcherSummary bareWatcher() {
  return {.id = "w1",
          .title = "Build",
          .scope = KivoAutonomyWatcherScope::build,
          .status = KivoAutonomyWatcherStatus::idle};
}

// Lists mac twice so that the round trip shows duplicates surviving.
KivoAutonomySkillSummary skill() {
  return {.id = "s1",
          .name = "Refactor",
          .version = "1.0",
          .summary = "Renames things",
          .source = "builtin",
          .enabled = true,
          .requiresApproval = false,
          .safetyClassification = KivoAutonomySkillSafetyClassification::high,
          .surfaces = {KivoAutonomySurface::mac, KivoAutonomySurface::mac, KivoAutonomySurface::hub},
          .allowedToolScopes = {"files"}};
}

TEST(KivoAutonomyWatcherSummary, InitialValuesForConstructionOnly) {
  const KivoAutonomyWatcherSummary watcher = bareWatcher();
  EXPECT_EQ(watcher.mode, KivoAutonomyWatcherMode::observeOnly);
  // The exact text fixes the key order as well as the values. Empty strings and lists are written,
  // while the four unset optionals are not, which leaves eight of the twelve fields.
  EXPECT_EQ(support::json::encode(watcher),
            R"({"id":"w1","title":"Build","scope":"build","status":"idle","purpose":"",)"
            R"("capabilityRequirements":[],"strategy":"","mode":"observe_only"})");
  const Value json = toValue(watcher);
  // Though construction supplies a mode, a strategy and the like, JSON without those keys is
  // refused instead of being filled in.
  for (const char* key : {"mode", "capabilityRequirements", "purpose", "strategy", "id"}) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyWatcherSummary>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // "coolingDown" is the enumerator's name in code; the JSON carries "cooling_down", and the two
  // are not interchangeable.
  EXPECT_TRUE(failsToDecode<KivoAutonomyWatcherSummary>(replacing(json, {"status"}, Value("coolingDown")),
                                                        DecodingErrorKind::dataCorrupted, "status"));
  EXPECT_EQ(fromValue<KivoAutonomyWatcherSummary>(replacing(json, {"status"}, Value("cooling_down"))).status,
            KivoAutonomyWatcherStatus::coolingDown);
  // A null optional is accepted as absent and is then left out on writing, so null does not
  // survive a round trip.
  const auto nullCooldown = fromValue<KivoAutonomyWatcherSummary>(replacing(json, {"cooldownEndsAt"}, Value()));
  EXPECT_FALSE(nullCooldown.cooldownEndsAt);
  EXPECT_EQ(support::json::encode(nullCooldown).find("cooldownEndsAt"), std::string::npos);

  KivoAutonomyWatcherSummary full = bareWatcher();
  full.status = KivoAutonomyWatcherStatus::coolingDown;
  full.purpose = "Catch breakage";
  full.capabilityRequirements = {"shell"};
  full.strategy = "poll";
  full.mode = KivoAutonomyWatcherMode::approvalAwareAction;
  full.detail = "every 5 min";
  full.watching = "main";
  full.lastTriggeredAt = Date::fromTimeIntervalSince1970(1'738'000'000);
  // This cooldown ends 1,000,000 seconds before the last trigger, and the record still
  // round-trips: the two times are not checked against each other.
  full.cooldownEndsAt = Date::fromTimeIntervalSince1970(1'737'000'000);
  expectRoundTrips(full);
  expectRoundTrips(watcher);
}

// One unknown surface fails the whole skill instead of being skipped, and an empty list is valid
// as long as its key is there.
TEST(KivoAutonomySkillSummary, StrictSurfacesAndClassification) {
  expectRoundTrips(skill());
  const Value json = toValue(skill());
  EXPECT_TRUE(failsToDecode<KivoAutonomySkillSummary>(
      replacing(json, {"surfaces"}, Value(Value::Array{Value("mac"), Value("phone")})),
      DecodingErrorKind::dataCorrupted, "surfaces[1]"));
  EXPECT_TRUE(
      fromValue<KivoAutonomySkillSummary>(replacing(json, {"surfaces"}, Value(Value::Array{}))).surfaces.empty());
  EXPECT_TRUE(failsToDecode<KivoAutonomySkillSummary>(replacing(json, {"safetyClassification"}, Value("HIGH")),
                                                      DecodingErrorKind::dataCorrupted, "safetyClassification"));
  EXPECT_TRUE(failsToDecode<KivoAutonomySkillSummary>(without(json, {"allowedToolScopes"}),
                                                      DecodingErrorKind::keyNotFound, "allowedToolScopes"));
  // The two summaries differ in bytes but are canonically equal, so the skills compare equal.
  KivoAutonomySkillSummary decomposed = skill();
  decomposed.summary = "Cafe\u0301";
  KivoAutonomySkillSummary precomposed = skill();
  precomposed.summary = "Caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
}

// These texts are what the JSON carries, so changing one breaks the exchange with programs that
// use the old word.
TEST(KivoAutonomyWatcherVocabulary, RawValues) {
  expectRawValues<KivoAutonomyWatcherScope>({"build", "repo", "model", "workspace", "permission", "action"});
  expectRawValues<KivoAutonomyWatcherStatus>({"idle", "active", "paused", "disabled", "cooling_down"});
  expectRawValues<KivoAutonomyWatcherMode>({"observe_only", "suggestive", "approval_aware_action"});
  expectRawValues<KivoAutonomySkillSafetyClassification>({"low", "medium", "high"});
}

}  // namespace
}  // namespace kivo
