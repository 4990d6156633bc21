/*
 * Checks the workspace snapshot's raw values, JSON coding, computed identities, binding generation
 * and equality. Two builders feed most tests: minimalState leaves every optional unset and every
 * list empty, while fullState fills them all. The coding tests turn a state into a JSON value,
 * remove or replace one key, and expect decoding to fail with a given error kind at a given path.
 * The binding tests follow a token from one snapshot to the next, and the equality tests change
 * one aspect of a state at a time.
 */
#include "KivoProtocol/receipts/workspace_state.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

Date at(double secondsSince1970) { return Date::fromTimeIntervalSince1970(secondsSince1970); }

// Designated initializers must follow the declaration order of the struct. The eight optionals are
// skipped here and take their nullopt defaults, which the tests of absent keys rely on.
KivoWorkspaceState minimalState() {
  return {.workspaceId = "ws-1",
          .repoRoot = "/Users/kim/demo",
          .repoName = "demo",
          .currentBranch = "main",
          .gitDirtyState = KivoWorkspaceGitDirtyState::clean,
          .changedFiles = {},
          .addedFiles = {},
          .removedFiles = {},
          .recentChangedFileGroups = {},
          .recentBuildStatus = KivoWorkspaceRunStatus::idle,
          .recentTestStatus = KivoWorkspaceRunStatus::idle,
          .recentBuildFailures = {},
          .recentImportantFiles = {},
          .lastUpdatedAt = at(1'700'000'000)};
}

// Starts from minimalState and sets all eight optionals and gives each list at least one entry, so
// that a field lost in coding shows up as a difference.
KivoWorkspaceState fullState() {
  KivoWorkspaceState state = minimalState();
  state.kind = KivoWorkspaceKind::launchpad;
  state.gitDirtyState = KivoWorkspaceGitDirtyState::dirty;
  state.changedFiles = {{.path = "Sources/App.swift",
                         .changeType = KivoWorkspaceFileChangeType::modified,
                         .domain = KivoWorkspaceDomain::ui,
                         .lastSeenAt = at(1'699'999'000)},
                        {.path = "Model.xcdatamodel",
                         .changeType = KivoWorkspaceFileChangeType::modified,
                         .domain = KivoWorkspaceDomain::modelData,
                         .lastSeenAt = at(1'699'999'001)}};
  state.addedFiles = {{.path = "README.md",
                       .changeType = KivoWorkspaceFileChangeType::added,
                       .domain = KivoWorkspaceDomain::docs,
                       .lastSeenAt = at(1'699'999'002)}};
  state.removedFiles = {{.path = "old.txt",
                         .changeType = KivoWorkspaceFileChangeType::removed,
                         .domain = KivoWorkspaceDomain::unknown,
                         .lastSeenAt = at(1'699'999'003)}};
  // The count of 7 disagrees with the single file on purpose of coverage: the number is carried as
  // given and is not derived from the list.
  state.recentChangedFileGroups = {
      {.domain = KivoWorkspaceDomain::ui, .count = 7, .summary = "views", .files = {"Sources/App.swift"}}};
  state.recentBuildStatus = KivoWorkspaceRunStatus::failed;
  state.recentTestStatus = KivoWorkspaceRunStatus::success;
  state.recentBuildFailures = {{.kind = KivoWorkspaceRunKind::build,
                                .status = KivoWorkspaceRunStatus::failed,
                                .timestamp = at(1'699'999'500),
                                .keyFailureFiles = {"Sources/App.swift"},
                                .keyFailureMessage = "type mismatch",
                                .command = "swift build",
                                .relatesToRecentChanges = true,
                                .relatedChangedFiles = {"Sources/App.swift"}}};
  state.activeJobId = "job-1";
  state.activeTaskId = "task-1";
  state.likelyWorkArea = "UI";
  state.recentImportantFiles = {"Package.swift"};
  state.recentFailureInsight = "The view changed its model";
  state.branchSummary = KivoWorkspaceBranchSummary{.name = "main", .changedAt = at(1'699'990'000)};
  state.cancellation =
      KivoRunCancellationSummary{.runID = "run-1", .generation = 2, .requestID = "c-1", .posture = "cooperative"};
  // Earlier than lastUpdatedAt, which stays at 1'700'000'000, so a test can tell which of the two
  // bindingToken returned.
  state.bindingGeneration = at(1'699'000'000);
  return state;
}

TEST(KivoWorkspaceVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoWorkspaceGitDirtyState>({"clean", "dirty"});
  expectRawValues<KivoWorkspaceFileChangeType>({"modified", "added", "removed"});
  expectRawValues<KivoWorkspaceRunKind>({"build", "test"});
  expectRawValues<KivoWorkspaceRunStatus>({"idle", "running", "success", "failed"});
  expectRawValues<KivoWorkspaceDomain>({"ui", "backend", "model_data", "config_build", "tests", "tooling", "docs",
                                        "ai_ml", "database", "api", "security", "performance", "unknown"});
  // Enumerator names, a hyphen in place of the underscore and a stray capital all fail to name a
  // domain.
  for (const char* text : {"modelData", "model-data", "Model_data", "Tests", "aiML"}) {
    EXPECT_FALSE(fromRawValue<KivoWorkspaceDomain>(text)) << text;
  }
}

TEST(KivoWorkspaceStateCoding, RoundTripsUnderBothCoders) {
  // The full state covers optionals that are present and nested records; the minimal one covers
  // absent optionals and empty lists.
  expectRoundTrips(fullState());
  expectRoundTrips(minimalState());
}

TEST(KivoWorkspaceStateCoding, AbsentOptionalsAreLeftOut) {
  const Value json = toValue(minimalState());
  for (const char* key : {"kind", "activeJobId", "activeTaskId", "likelyWorkArea", "recentFailureInsight",
                          "branchSummary", "cancellation", "bindingGeneration"}) {
    EXPECT_EQ(json.find(key), nullptr) << key;
  }
  // The state has 22 described fields, and leaving out the eight unset optionals makes 14. A
  // computed value written by mistake, such as an id, would raise the count.
  EXPECT_EQ(json.asObject()->size(), 14u);
  // An empty list is still written, since its key is required on reading.
  EXPECT_EQ(*json.find("changedFiles"), Value(Value::Array{}));
}

TEST(KivoWorkspaceStateCoding, RequiredKeysHaveNoDefaults) {
  const Value json = toValue(fullState());
  for (const char* key : {"workspaceId", "repoRoot", "repoName", "currentBranch", "gitDirtyState", "changedFiles",
                          "addedFiles", "removedFiles", "recentChangedFileGroups", "recentBuildStatus",
                          "recentTestStatus", "recentBuildFailures", "recentImportantFiles", "lastUpdatedAt"}) {
    // Each required key is tried two ways: a missing key reports keyNotFound, while a key present
    // with a null reports valueNotFound.
    EXPECT_TRUE(failsToDecode<KivoWorkspaceState>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(
        failsToDecode<KivoWorkspaceState>(replacing(json, {key}, Value()), DecodingErrorKind::valueNotFound, key));
  }
  KivoWorkspaceState noImportantFiles = fullState();
  noImportantFiles.recentImportantFiles.clear();
  // An empty list satisfies a required key; only its absence or a null is an error.
  EXPECT_EQ(fromValue<KivoWorkspaceState>(replacing(json, {"recentImportantFiles"}, Value(Value::Array{}))),
            noImportantFiles);
  // A second spelling of a key is not read: the required key is missing.
  Value renamed = without(json, {"workspaceId"});
  renamed = replacing(renamed, {"workspaceID"}, Value("ws-1"));
  EXPECT_TRUE(failsToDecode<KivoWorkspaceState>(renamed, DecodingErrorKind::keyNotFound, "workspaceId"));

  for (const char* key : {"kind", "bindingGeneration", "branchSummary", "cancellation", "activeJobId"}) {
    // For an optional key a null reads like an absent one, and encoding the result leaves the key
    // out, so the null does not survive a round trip.
    const auto state = fromValue<KivoWorkspaceState>(replacing(json, {key}, Value()));
    EXPECT_EQ(toValue(state).find(key), nullptr) << key;
  }
}

TEST(KivoWorkspaceStateCoding, ABadNestedValueFailsTheStateAtItsPath) {
  const Value json = toValue(fullState());
  const Value& file = json.find("changedFiles")->asArray()->at(1);
  // Confirms that entry 1 is the one with the raw value "model_data", so the bad copy below
  // differs from it only in the spelling of its domain.
  EXPECT_EQ(*file.find("domain"), Value("model_data"));
  struct Case {
    Value state;
    DecodingErrorKind kind;
    const char* path;
  };
  // The first case puts a good entry ahead of the bad one, so the reported index has to be 1. The
  // posture and changedAt cases show that a fault inside an optional record fails the whole state
  // instead of turning that record into nullopt. An unknown enumeration string counts as corrupted
  // data, a wrong JSON type as a mismatch.
  const Case cases[] = {
      {replacing(json, {"changedFiles"}, Value(Value::Array{file, replacing(file, {"domain"}, Value("modelData"))})),
       DecodingErrorKind::dataCorrupted, "changedFiles[1].domain"},
      {replacing(json, {"cancellation", "posture"}, Value()), DecodingErrorKind::valueNotFound, "cancellation.posture"},
      {without(json, {"branchSummary", "changedAt"}), DecodingErrorKind::keyNotFound, "branchSummary.changedAt"},
      {replacing(json, {"kind"}, Value("detached")), DecodingErrorKind::dataCorrupted, "kind"},
      {replacing(json, {"recentBuildStatus"}, Value("Idle")), DecodingErrorKind::dataCorrupted, "recentBuildStatus"},
      {replacing(json, {"recentImportantFiles"}, Value(Value::Array{Value(1)})), DecodingErrorKind::typeMismatch,
       "recentImportantFiles[0]"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecode<KivoWorkspaceState>(c.state, c.kind, c.path)) << c.path;

  const Value& group = json.find("recentChangedFileGroups")->asArray()->at(0);
  // A fractional count is refused rather than rounded. The group is decoded by itself here, so the
  // path starts at its own field.
  EXPECT_TRUE(failsToDecode<KivoWorkspaceFileGroupSummary>(replacing(group, {"count"}, Value(1.5)),
                                                           DecodingErrorKind::typeMismatch, "count"));
  const Value& build = json.find("recentBuildFailures")->asArray()->at(0);
  EXPECT_TRUE(failsToDecode<KivoWorkspaceBuildSummary>(replacing(build, {"relatesToRecentChanges"}, Value("yes")),
                                                       DecodingErrorKind::typeMismatch, "relatesToRecentChanges"));
  // Both removed keys are optional, so a build summary without a command or failure message still
  // decodes.
  EXPECT_NO_THROW(fromValue<KivoWorkspaceBuildSummary>(without(without(build, {"command"}), {"keyFailureMessage"})));
}

TEST(KivoWorkspaceStateIdentity, ComputedIdentities) {
  const KivoWorkspaceFileChangeSummary added{.path = "README.md",
                                             .changeType = KivoWorkspaceFileChangeType::added,
                                             .domain = KivoWorkspaceDomain::docs,
                                             .lastSeenAt = at(0)};
  EXPECT_EQ(added.id(), "added:README.md");
  KivoWorkspaceFileChangeSummary modified = added;
  modified.changeType = KivoWorkspaceFileChangeType::modified;
  // The same path under another change type is another identity, so one file can appear as added
  // and as modified without a clash.
  EXPECT_EQ(modified.id(), "modified:README.md");

  KivoWorkspaceBuildSummary build{.kind = KivoWorkspaceRunKind::test,
                                  .status = KivoWorkspaceRunStatus::success,
                                  .timestamp = at(1'700'000'000),
                                  .keyFailureFiles = {},
                                  .relatedChangedFiles = {}};
  // Whole seconds keep a trailing ".0" in the identity.
  EXPECT_EQ(build.id(), "test:1700000000.0");
  build.kind = KivoWorkspaceRunKind::build;
  // A quarter of a second is exact in binary floating point, so the expected text needs no
  // rounding.
  build.timestamp = at(1'700'000'000.25);
  EXPECT_EQ(build.id(), "build:1700000000.25");

  const KivoWorkspaceFileGroupSummary ui{
      .domain = KivoWorkspaceDomain::modelData, .count = 1, .summary = "", .files = {}};
  const KivoWorkspaceFileGroupSummary other{
      .domain = KivoWorkspaceDomain::modelData, .count = 2, .summary = "", .files = {}};
  EXPECT_EQ(ui.id(), "model_data");
  // Identity and equality part here: the groups share a domain and so an id, but their counts
  // differ, which makes them unequal.
  EXPECT_EQ(ui.id(), other.id());
  EXPECT_NE(ui, other);
  EXPECT_EQ(fullState().id(), "ws-1");
  // The id is computed on demand, so the encoded file entry has no such key.
  EXPECT_EQ(toValue(fullState().changedFiles[0]).find("id"), nullptr);
}

TEST(KivoWorkspaceStateBinding, LaunchpadAndBindingToken) {
  KivoWorkspaceState state = minimalState();
  // An unset kind compares unequal to any kind, so it is no launchpad workspace, just like an
  // attached one.
  EXPECT_FALSE(state.isLaunchpadWorkspace());
  state.kind = KivoWorkspaceKind::attached;
  EXPECT_FALSE(state.isLaunchpadWorkspace());
  state.kind = KivoWorkspaceKind::launchpad;
  EXPECT_TRUE(state.isLaunchpadWorkspace());

  // With no generation the token falls back to the last update; with one, the generation wins even
  // though the last update is later.
  EXPECT_EQ(minimalState().bindingToken(), minimalState().lastUpdatedAt);
  EXPECT_EQ(fullState().bindingToken(), *fullState().bindingGeneration);
}

TEST(KivoWorkspaceStateBinding, CarriedBindingGeneration) {
  // Later than the other dates in the table, so a result equal to it can come only from the
  // fallback.
  const Date attachedAt = at(1'800'000'000);
  KivoWorkspaceState withGeneration = minimalState();
  withGeneration.bindingGeneration = at(1'600'000'000);
  KivoWorkspaceState withoutGeneration = minimalState();
  KivoWorkspaceState decomposedID = minimalState();
  // Spelled as "e" plus a combining accent, while the lookup below uses the single precomposed
  // character; the bytes differ but the texts are canonically equivalent.
  decomposedID.workspaceId = "cafe\u0301";
  struct Case {
    const char* name;
    const KivoWorkspaceState* previous;
    const char* workspaceID;
    Date expected;
  };
  // The cases cover both ways to reach attachedAt, no previous snapshot and a different workspace,
  // and both sources of a carried token, the generation and the last update.
  const Case cases[] = {
      {"no previous state", nullptr, "ws-1", attachedAt},
      {"same workspace keeps its generation, even when attached later", &withGeneration, "ws-1", at(1'600'000'000)},
      {"same workspace without a generation carries its last update", &withoutGeneration, "ws-1",
       withoutGeneration.lastUpdatedAt},
      {"an identifier differing in letter case is another workspace", &withGeneration, "WS-1", attachedAt},
      {"a canonically equivalent identifier is the same workspace", &decomposedID, "caf\u00E9",
       decomposedID.lastUpdatedAt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KivoWorkspaceState::carriedBindingGeneration(c.previous, c.workspaceID, attachedAt), c.expected)
        << c.name;
  }
  // This goes through the overload that takes an optional, which passes a pointer to the contained
  // state. The fallback at(1) differs from the expected date, so the carried generation is really
  // what comes back.
  EXPECT_EQ(
      KivoWorkspaceState::carriedBindingGeneration(std::optional<KivoWorkspaceState>(withGeneration), "ws-1", at(1)),
      at(1'600'000'000));
  // An empty optional becomes a null pointer, which leads to the given attachment date.
  EXPECT_EQ(KivoWorkspaceState::carriedBindingGeneration(std::nullopt, "ws-1", at(1)), at(1));
}

TEST(KivoWorkspaceStateEquality, OrderPresenceAndNestedRecords) {
  KivoWorkspaceState reordered = fullState();
  std::swap(reordered.changedFiles[0], reordered.changedFiles[1]);
  // Both states list the same two files, so order alone makes them unequal.
  EXPECT_NE(reordered, fullState());
  KivoWorkspaceState otherCancellation = fullState();
  otherCancellation.cancellation->generation = 3;
  // Equality reaches into nested records: only the cancellation's generation was changed, from 2
  // to 3.
  EXPECT_NE(otherCancellation, fullState());
  KivoWorkspaceState emptyInsight = minimalState();
  emptyInsight.recentFailureInsight = "";
  // An empty text is a value and differs from an absent one, unlike in the similarity key of a
  // receipt.
  EXPECT_NE(emptyInsight, minimalState());
  KivoWorkspaceState decomposed = fullState();
  decomposed.repoName = "cafe\u0301";
  KivoWorkspaceState precomposed = fullState();
  precomposed.repoName = "caf\u00E9";
  // The two names differ in bytes but are canonically equivalent, and state equality compares
  // texts on that basis.
  EXPECT_EQ(decomposed, precomposed);
}

}  // namespace
}  // namespace kivo
