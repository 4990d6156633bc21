/*
 * Holds the task summary to its exact JSON shape and to its equality rule. Two builders supply the
 * extremes, a task with the required fields alone and one with each optional filled; the tests
 * write them out, alter keys or values and decode again. A separate hand-written object catches
 * mistakes that encoder and decoder would share, which a round trip cannot show. Both builders
 * return fresh values, so a test may change its copy freely.
 */
#include "KivoProtocol/autonomy/task_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// The two times lie 60 seconds apart, so swapping createdAt and updatedAt would show up in a round
// trip.
const Date kCreated = Date::fromTimeIntervalSince1970(1'738'000'000);
const Date kUpdated = Date::fromTimeIntervalSince1970(1'738'000'060);

// Sets eight of the ten required fields; the two lists stay empty and still count, because empty
// lists are written. The optionals are left unset, so the written object has ten keys.
KivoAutonomyTaskSummary minimalTask() {
  KivoAutonomyTaskSummary task;
  task.id = "task-1";
  task.title = "Fix the build";
  task.sourceSurface = KivoAutonomySurface::mac;
  task.status = KivoAutonomyTaskStatus::running;
  task.verificationState = KivoAutonomyVerificationState::pending;
  task.approvalState = KivoAutonomyApprovalState::notRequired;
  task.createdAt = kCreated;
  task.updatedAt = kUpdated;
  return task;
}

// Starts from the minimal task and fills both lists and all fifteen optionals, which gives 25
// keys. A new optional field has to be filled here too, or the round trip would not exercise it
// and the decoding cases could not remove it.
KivoAutonomyTaskSummary fullTask() {
  KivoAutonomyTaskSummary task = minimalTask();
  task.workflowLabel = "Build";
  task.summary = "Two tests fail";
  task.recommendation = "Run the tests again";
  task.continuationSummary = "Continue on the hub";
  task.proofSummary = "3 files changed";
  task.replayRunID = "run-4";
  task.agentTrail = KivoAutonomyAgentTrail{.plan = {"read", "fix"},
                                           .requiredCapabilities = {},
                                           .estimatedComplexity = KivoAutonomyComplexityLevel::simple,
                                           .riskLevel = KivoAutonomyRiskLevel::low,
                                           .frozenModels = {},
                                           .executionSteps = {},
                                           .providerPriority = {}};
  task.contextSnapshot = {"repo: demo", "branch: main"};
  // The repeated mac is deliberate test data: a codec that treated the list as a set would return
  // two entries instead of three and fail the round trip.
  task.resumableFromSurfaces = {KivoAutonomySurface::mac, KivoAutonomySurface::mac, KivoAutonomySurface::cli};
  task.handoffHint = "open the log";
  task.lastTransition = KivoTaskTransitionEvent{.id = "8C3B1B1E-0D2A-4B6F-9E61-6F1E0B8B9A11",
                                                .from = KivoTaskLifecyclePhase::planning,
                                                .to = KivoTaskLifecyclePhase::executing,
                                                .actor = KivoTaskTransitionActor::planner,
                                                .reason = "go",
                                                .diagnostics = {{"plan", "p1"}},
                                                .timestamp = kCreated};
  task.continuity = KivoContinuityIdentity{.taskID = "task-1", .originatingSurface = KivoAutonomySurface::mac};
  task.currentStepTitle = "Compile";
  task.currentStepIndex = 2;
  task.totalStepCount = 5;
  // Only these three fields are assigned; the rest of the evidence keeps its initial values.
  KivoActionEvidence evidence;
  evidence.actionID = "action-1";
  evidence.correlationID = "corr-1";
  evidence.updatedAt = kUpdated;
  task.evidence = evidence;
  task.cancellation = KivoRunCancellationSummary{.runID = "run-4", .requestID = "cancel-1", .posture = "cooperative"};
  return task;
}

TEST(KivoAutonomyTaskSummaryCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(minimalTask());
  expectRoundTrips(fullTask());
}

TEST(KivoAutonomyTaskSummaryCoding, TheTenRequiredKeysComeBackAsTenKeys) {
  // Thirteen members go in: the ten required ones, a null optional, and two near misses of
  // "summary" that differ by a capital letter and by a trailing blank. Unknown keys are ignored
  // without an error, and key names have to match exactly.
  const std::string json =
      R"({"id":"t","title":"T","sourceSurface":"mac","status":"awaiting_approval","verificationState":"pending",)"
      R"("approvalState":"not_required","contextSnapshot":[],"resumableFromSurfaces":[],"createdAt":1,"updatedAt":2,)"
      R"("currentStepIndex":null,"Summary":"other case","summary ":"blank"})";
  const auto task = support::json::decode<KivoAutonomyTaskSummary>(json);
  EXPECT_EQ(task.status, KivoAutonomyTaskStatus::awaitingApproval);
  // The null reads as an empty optional, not as zero.
  EXPECT_FALSE(task.currentStepIndex);
  EXPECT_FALSE(task.summary);
  const Value written = toValue(task);
  // A fatal assertion is needed because the next line dereferences the same pointer, which is null
  // when the value is not an object.
  ASSERT_NE(written.asObject(), nullptr);
  // Neither the null nor the two unknown keys are written back, so thirteen members shrink to ten.
  EXPECT_EQ(written.asObject()->size(), 10u);
  EXPECT_EQ(toValue(minimalTask()).asObject()->size(), 10u);
  EXPECT_EQ(toValue(fullTask()).asObject()->size(), 25u);
}

// Written by hand, as a producer would send it: every one of the 25 keys.
constexpr std::string_view kFullTaskJSON =
    R"({"id":"task-1","title":"Fix the build","sourceSurface":"mac","status":"running","verificationState":"pending","approvalState":"not_required","workflowLabel":"Build","summary":"Two tests fail","recommendation":"Run again","continuationSummary":"Continue on the hub","proofSummary":"3 files","replayRunID":"run-4","agentTrail":{"plan":["read","fix"],"requiredCapabilities":[],"estimatedComplexity":"simple","riskLevel":"low","frozenModels":[{"role":"coder","model":"m-2"}],"executionSteps":[],"providerPriority":[]},"contextSnapshot":["repo: demo"],"resumableFromSurfaces":["mac","cli"],"handoffHint":"open the log","lastTransition":{"id":"8C3B1B1E-0D2A-4B6F-9E61-6F1E0B8B9A11","from":"planning","to":"executing","actor":"planner","reason":"go","diagnostics":{"plan":"p1"},"timestamp":759931200},"createdAt":759931200,"updatedAt":759931260,"continuity":{"taskID":"task-1","originatingSurface":"mac"},"currentStepTitle":"Compile","currentStepIndex":2,"totalStepCount":5,"evidence":{"schemaVersion":1,"actionID":"a1","correlationID":"c1","executionStatus":"not_run","verificationStatus":"not_run","revision":0,"updatedAt":759931260},"cancellation":{"runID":"run-4","generation":1,"requestID":"cancel-1","posture":"cooperative"}})";

// The input does not come from the encoder, so a key misspelled the same way on both sides would
// be caught here though a round trip would pass.
TEST(KivoAutonomyTaskSummaryCoding, AHandWrittenFullObjectDecodesEveryField) {
  const auto task = support::json::decode<KivoAutonomyTaskSummary>(kFullTaskJSON);
  EXPECT_EQ(task.replayRunID, "run-4");
  // Stops the test when one of the nested records is missing, since the lines below dereference
  // them.
  ASSERT_TRUE(task.agentTrail && task.lastTransition && task.continuity && task.evidence && task.cancellation);
  EXPECT_EQ(task.lastTransition->to, KivoTaskLifecyclePhase::executing);
  EXPECT_EQ(task.continuity->originatingSurface, KivoAutonomySurface::mac);
  EXPECT_EQ(task.cancellation->generation, 1);
  EXPECT_EQ(task.totalStepCount, 5);
  // Comparing the whole written value covers the fields not checked one by one: a key that was
  // dropped or altered on reading would differ from the parsed text.
  EXPECT_EQ(toValue(task), support::json::parse(kFullTaskJSON));
}

// Each case makes a single change to a full, valid object, so the reported kind and path can come
// from that change alone. Starting from the full task also makes the nested optional records
// available to damage.
TEST(KivoAutonomyTaskSummaryCoding, DecodingFailuresNameTheirKeyAndKind) {
  const Value json = toValue(fullTask());
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // The kinds are distinct: a missing required key is keyNotFound, null in its place is
  // valueNotFound, a wrong JSON type is typeMismatch, and a string outside the vocabulary is
  // dataCorrupted. Paths use dots for nested keys and a zero-based index for lists, so "phone" as
  // the second surface is reported at resumableFromSurfaces[1]. Optional records are strict once
  // present: a cancellation without its posture fails the whole task.
  const Case cases[] = {
      {without(json, {"contextSnapshot"}), DecodingErrorKind::keyNotFound, "contextSnapshot"},
      {replacing(json, {"contextSnapshot"}, Value()), DecodingErrorKind::valueNotFound, "contextSnapshot"},
      {without(json, {"resumableFromSurfaces"}), DecodingErrorKind::keyNotFound, "resumableFromSurfaces"},
      {replacing(json, {"status"}, Value("awaitingApproval")), DecodingErrorKind::dataCorrupted, "status"},
      {replacing(json, {"resumableFromSurfaces"}, Value(Value::Array{Value("mac"), Value("phone")})),
       DecodingErrorKind::dataCorrupted, "resumableFromSurfaces[1]"},
      {without(json, {"cancellation", "posture"}), DecodingErrorKind::keyNotFound, "cancellation.posture"},
      {replacing(json, {"currentStepIndex"}, Value(1.5)), DecodingErrorKind::typeMismatch, "currentStepIndex"},
      {replacing(json, {"summary"}, Value(3)), DecodingErrorKind::typeMismatch, "summary"},
      {without(json, {"evidence", "actionID"}), DecodingErrorKind::keyNotFound, "evidence.actionID"},
      {replacing(json, {"continuity", "originatingSurface"}, Value("Mac")), DecodingErrorKind::dataCorrupted,
       "continuity.originatingSurface"},
      {without(json, {"agentTrail", "plan"}), DecodingErrorKind::keyNotFound, "agentTrail.plan"},
      {without(json, {"lastTransition", "actor"}), DecodingErrorKind::keyNotFound, "lastTransition.actor"},
      {without(json, {"createdAt"}), DecodingErrorKind::keyNotFound, "createdAt"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyTaskSummary>(c.input, c.kind, c.path)) << c.path;
  }
}

// Decoding does not relate the fields to each other: step 7 is accepted although no total is
// given, and mac sent twice stays twice. Code that displays progress has to cope with an index
// that has no total.
TEST(KivoAutonomyTaskSummaryCoding, StepCountersAndDuplicateSurfacesAreKeptAsSent) {
  Value json = toValue(minimalTask());
  json = replacing(json, {"currentStepIndex"}, Value(7));
  json = replacing(json, {"resumableFromSurfaces"}, Value(Value::Array{Value("mac"), Value("mac")}));
  const auto task = fromValue<KivoAutonomyTaskSummary>(json);
  EXPECT_EQ(task.currentStepIndex, 7);
  EXPECT_FALSE(task.totalStepCount);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(task.resumableFromSurfaces, (std::vector{KivoAutonomySurface::mac, KivoAutonomySurface::mac}));
}

// Absence and content are compared separately from spelling: an empty summary differs from none,
// while two Unicode spellings of one title are equal.
TEST(KivoAutonomyTaskSummaryEquality, AbsentDiffersFromEmptyAndTextsCompareCanonically) {
  KivoAutonomyTaskSummary empty = minimalTask();
  empty.summary = "";
  EXPECT_NE(empty, minimalTask());
  KivoAutonomyTaskSummary precomposed = minimalTask(), decomposed = minimalTask();
  // Both titles show the same word; one uses U+00E9, the other "e" followed by the combining
  // accent U+0301, so their bytes differ.
  precomposed.title = "R\u00E9sum\u00E9";
  decomposed.title = "Re\u0301sume\u0301";
  EXPECT_EQ(precomposed, decomposed);
  // With the titles still equal, one added context entry has to be enough to make the tasks
  // unequal.
  decomposed.contextSnapshot = {"x"};
  EXPECT_NE(precomposed, decomposed);
}

}  // namespace
}  // namespace kivo
