/*
 * Checks the JSON form of missions: what is written, which keys may be missing, and how bad input
 * is refused. One filled-in mission is the starting point; tests reset its fields directly or edit
 * its JSON tree one key at a time, so a failure points to that key. The last test covers the diff
 * summary's counts.
 */
#include "KivoProtocol/artifacts/mission.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Has to match the optional fields of `KivoMission`; two tests loop over it.
constexpr const char* kOptionalKeys[] = {
    "workspacePath", "repoName",     "branch",        "worktreePath",    "selectedRole",
    "currentTaskID", "currentJobID", "sourceInboxID", "sourceWatcherID", "externalProposalSource"};

// Gives each optional a value and each list at least one entry. Enumerations mostly avoid their
// defaults, so a value lost in coding shows up as a difference.
KivoMission fullMission() {
  return {.id = "m1",
          .title = "Ship",
          .goal = "ship the release",
          .status = KivoMissionStatus::waitingApproval,
          .workspacePath = "/work/app",
          .repoName = "app",
          .branch = "main",
          .worktreePath = "/work/app-wt",
          .workspaceMode = KivoMissionWorkspaceMode::worktree,
          .agentRoute = KivoMissionAgentRoute::codexSDK,
          .selectedRole = "builder",
          .currentPlanSummary = "three steps",
          .currentTaskID = "t1",
          .currentJobID = "j1",
          .pendingApprovalIDs = {"a1", "a2"},
          .sourceInboxID = "i1",
          .sourceWatcherID = "w1",
          .diffSummary = KivoMissionDiffSummary(3, 1, 2, 40, 5, "small change", "low"),
          .verificationState = KivoMissionVerificationState::partial,
          .verificationSummary = "some tests ran",
          .artifacts = {{.id = "art",
                         .title = "Notes",
                         .kind = "plan",
                         .privacyPosture = "local_only",
                         .updatedAt = Date::fromTimeIntervalSinceReferenceDate(10)}},
          .receipts = {{.id = "rc",
                        .title = "Run",
                        .status = "done",
                        .path = "/r.json",
                        .updatedAt = Date::fromTimeIntervalSinceReferenceDate(11)}},
          .createdAt = Date::fromTimeIntervalSinceReferenceDate(700'000'000),
          .updatedAt = Date::fromTimeIntervalSinceReferenceDate(700'000'060),
          .lastMeaningfulEvent = "approval asked",
          .externalProposalSource = KivoAutonomySurface::hub};
}

TEST(KivoMissionCoding, RoundTripsUnderBothCoders) {
  KivoMission bare = fullMission();
  // These nine share one type and can be reset through pointers; the proposal source is an
  // enumeration and is reset separately below.
  for (auto* field : {&bare.workspacePath, &bare.repoName, &bare.branch, &bare.worktreePath, &bare.selectedRole,
                      &bare.currentTaskID, &bare.currentJobID, &bare.sourceInboxID, &bare.sourceWatcherID}) {
    field->reset();
  }
  bare.externalProposalSource.reset();
  bare.pendingApprovalIDs.clear();
  bare.artifacts.clear();
  // Receipts stay filled in both missions, so nested records are coded each time.
  for (const KivoMission& mission : {fullMission(), bare}) {
    EXPECT_EQ(support::json::decode<KivoMission>(support::json::encode(mission)), mission);
    EXPECT_EQ(decodeWire<KivoMission>(encodeWire(mission)), mission);
  }
  const std::string written = support::json::encode(bare);
  // The quotes around the key keep the search from matching part of a longer name.
  for (const char* key : kOptionalKeys)
    EXPECT_EQ(written.find(std::string("\"") + key + "\""), std::string::npos) << key;
  // An empty list must still appear, since its key is required on reading.
  EXPECT_NE(written.find(R"("pendingApprovalIDs":[])"), std::string::npos);
  EXPECT_NE(support::json::encode(fullMission()).find(R"("agentRoute":"codex_sdk")"), std::string::npos);
}

// Builds two trees from the same mission, one without the optional keys and one with null in each,
// and expects both to read as the same value.
TEST(KivoMissionCoding, TenOptionalsMayBeMissingOrNull) {
  Value missing = toValue(fullMission());
  Value nulls = missing;
  for (const char* key : kOptionalKeys) {
    missing = without(missing, {key});
    nulls = replacing(nulls, {key}, Value());
  }
  const KivoMission fromMissing = fromValue<KivoMission>(missing);
  EXPECT_EQ(fromValue<KivoMission>(nulls), fromMissing);
  EXPECT_FALSE(fromMissing.branch || fromMissing.externalProposalSource || fromMissing.sourceWatcherID);
  // An unknown key neither fails nor changes the result, and the next check shows that it is not
  // carried into new output.
  EXPECT_EQ(fromValue<KivoMission>(replacing(missing, {"ignored"}, Value(1))), fromMissing);
  EXPECT_EQ(support::json::encode(fromMissing).find("ignored"), std::string::npos);
}

TEST(KivoMissionCoding, RefusalsCarryKindAndPath) {
  const Value json = toValue(fullMission());
  // One altered tree with the error kind and key path it must produce; the index is printed on
  // failure.
  struct Case {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // A missing list is `keyNotFound` but a null one is `valueNotFound`. "waitingApproval" fails
  // because JSON uses "waiting_approval", and "Running" because case counts. A number for `branch`
  // shows that an optional of the wrong type is refused rather than read as absent.
  const std::vector<Case> cases = {
      {without(json, {"pendingApprovalIDs"}), DecodingErrorKind::keyNotFound, "pendingApprovalIDs"},
      {replacing(json, {"artifacts"}, Value()), DecodingErrorKind::valueNotFound, "artifacts"},
      {replacing(json, {"status"}, Value("waitingApproval")), DecodingErrorKind::dataCorrupted, "status"},
      {replacing(json, {"status"}, Value("Running")), DecodingErrorKind::dataCorrupted, "status"},
      {replacing(json, {"externalProposalSource"}, Value("studio")), DecodingErrorKind::dataCorrupted,
       "externalProposalSource"},
      {replacing(json, {"branch"}, Value(3)), DecodingErrorKind::typeMismatch, "branch"},
      {without(json, {"diffSummary", "risk"}), DecodingErrorKind::keyNotFound, "diffSummary.risk"},
      {replacing(json, {"receipts"}, Value(Value::Array{without(toValue(fullMission().receipts[0]), {"status"})})),
       DecodingErrorKind::keyNotFound, "receipts[0].status"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(failsToDecode<KivoMission>(cases[i].json, cases[i].kind, cases[i].path)) << i;
  }
  // The counterpart to the refused "studio": a known surface name is accepted in the same place.
  EXPECT_EQ(fromValue<KivoMission>(replacing(json, {"externalProposalSource"}, Value("rarova"))).externalProposalSource,
            KivoAutonomySurface::rarova);
  // Removing `path` from the receipt is fine, unlike removing `status` above.
  EXPECT_EQ(
      fromValue<KivoMission>(
          replacing(json, {"receipts"}, Value(Value::Array{without(toValue(fullMission().receipts[0]), {"path"})})))
          .receipts[0]
          .path,
      std::nullopt);
}

TEST(KivoMissionDiffSummary, ConstructorClampsCountsDecodingDoesNot) {
  // Five different negative numbers must all become 0, while both texts pass through unchanged.
  const KivoMissionDiffSummary built(-1, -2, -3, -5, -6, "h", "r");
  EXPECT_EQ(built, KivoMissionDiffSummary(0, 0, 0, 0, 0, "h", "r"));
  // Positive counts are kept, and 5 coming back as `deletions` shows that it is not mixed up with
  // `insertions`, which was given 4.
  EXPECT_EQ(KivoMissionDiffSummary(1, 2, 3, 4, 5, "h", "r").deletions, 5);
  // Decoding does not apply the constructor's lower bound, so -5 insertions are read as -5.
  const auto decoded = support::json::decode<KivoMissionDiffSummary>(
      R"({"changedFileCount":0,"stagedFileCount":0,"unstagedFileCount":0,"insertions":-5,"deletions":0,)"
      R"("headline":"","risk":""})");
  EXPECT_EQ(decoded.insertions, -5);
}

}  // namespace
}  // namespace kivo
