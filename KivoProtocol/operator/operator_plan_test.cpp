/*
 * Checks the JSON form of steps, plans and missions, with most weight on nesting: a plan holds
 * steps, and a step may hold five further records. Samples are compared with literal JSON both
 * ways, then single keys are altered at different depths to see whether the error rises to the
 * outermost record with its full path. The last tests cover empty plans, cancelled missions and
 * the order of steps, which is part of a plan's value.
 */
#include "KivoProtocol/operator/operator_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The step and plan literals contain the nested records' text too, so a change to the coding of an
// observation or a target also shows up here.
TEST(KivoOperatorPlanCoding, FullAndMinimalRecordsWriteExactlyTheirKeys) {
  EXPECT_EQ(support::json::encode(fullStep()), fullStepJSON);
  EXPECT_EQ(support::json::encode(minimalStep()), minimalStepJSON);
  EXPECT_EQ(support::json::encode(fullPlan()), fullPlanJSON);
  EXPECT_EQ(support::json::encode(minimalPlan()), minimalPlanJSON);
  EXPECT_EQ(support::json::encode(sampleMission()), sampleMissionJSON);

  // The literals are read back separately, so a change made to both writer and reader cannot hide
  // behind a successful round trip.
  EXPECT_EQ(support::json::decode<KivoOperatorStep>(fullStepJSON), fullStep());
  EXPECT_EQ(support::json::decode<KivoOperatorStep>(minimalStepJSON), minimalStep());
  EXPECT_EQ(support::json::decode<KivoOperatorPlan>(fullPlanJSON), fullPlan());
  EXPECT_EQ(support::json::decode<KivoOperatorPlan>(minimalPlanJSON), minimalPlan());
  EXPECT_EQ(support::json::decode<KivoOperatorMission>(sampleMissionJSON), sampleMission());
}

TEST(KivoOperatorPlanCoding, RoundTripsUnderPlainAndWireCoders) {
  expectRoundTrips(fullStep());
  expectRoundTrips(minimalStep());
  expectRoundTrips(fullPlan());
  expectRoundTrips(minimalPlan());
  expectRoundTrips(sampleMission());
}

// Null means that the step has no target. An empty object means that there is one, so it is read
// as a target and fails at its first missing key, reported as target.id.
TEST(KivoOperatorPlanCoding, StepOptionalsMayBeNullButNotEmpty) {
  const Value step = toValue(fullStep());
  KivoOperatorStep noTarget = fullStep();
  noTarget.target.reset();
  EXPECT_EQ(fromValue<KivoOperatorStep>(replacing(step, {"target"}, Value())), noTarget);
  EXPECT_TRUE(failsToDecode<KivoOperatorStep>(replacing(step, {"target"}, Value(Value::Object{})),
                                              DecodingErrorKind::keyNotFound, "target.id"));
  // The step's status reads as a session state; the approval's state as an approval state.
  const auto awaiting = fromValue<KivoOperatorStep>(step);
  // Status and approval state come from different enumerations, though both describe waiting for
  // the user here. Reading them side by side shows that neither field uses the other's table.
  EXPECT_EQ(awaiting.status, KivoOperatorSessionState::awaitingApproval);
  // The dereference relies on the full sample carrying an approval.
  EXPECT_EQ(awaiting.approval->state, KivoOperatorApprovalState::pending);
}

// The optional records inside a step are not dropped when they are malformed; the step fails with
// them. Being optional covers only a missing key or null.
TEST(KivoOperatorPlanCoding, ABadNestedRecordFailsTheWhole) {
  // "awaitingApproval" is the C++ name of a valid status, but not the string it is stored as, so
  // it is refused. The path names the inner key, as in observation.capturedAt, which tells a bad
  // nested date apart from one of the step's own.
  expectRefusals(
      fullStep(),
      {{{"status"}, Value("awaitingApproval"), DecodingErrorKind::dataCorrupted, "status"},
       {{"title"}, std::nullopt, DecodingErrorKind::keyNotFound, "title"},
       {{"observation", "capturedAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "observation.capturedAt"},
       {{"action", "reversible"}, std::nullopt, DecodingErrorKind::keyNotFound, "action.reversible"},
       {{"target", "source"}, Value("vision_model"), DecodingErrorKind::dataCorrupted, "target.source"},
       {{"approval", "policy"}, Value(), DecodingErrorKind::valueNotFound, "approval.policy"},
       {{"verification", "strategy"}, Value("ax"), DecodingErrorKind::dataCorrupted, "verification.strategy"},
       {{"completedAt"}, Value(false), DecodingErrorKind::typeMismatch, "completedAt"}});
  // A plan without steps must still write an empty array. A missing key, null and an empty object
  // are refused with three different errors, so a lost list is not mistaken for an empty plan.
  expectRefusals(fullPlan(), {{{"steps"}, std::nullopt, DecodingErrorKind::keyNotFound, "steps"},
                              {{"steps"}, Value(), DecodingErrorKind::valueNotFound, "steps"},
                              {{"steps"}, Value(Value::Object{}), DecodingErrorKind::typeMismatch, "steps"},
                              {{"summary"}, std::nullopt, DecodingErrorKind::keyNotFound, "summary"}});
  expectRefusals(sampleMission(), {{{"updatedAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "updatedAt"},
                                   {{"createdAt"}, Value(), DecodingErrorKind::valueNotFound, "createdAt"},
                                   {{"state"}, Value("done"), DecodingErrorKind::dataCorrupted, "state"},
                                   {{"goal"}, std::nullopt, DecodingErrorKind::keyNotFound, "goal"}});

  // The plan fails at its second step when that step lacks a title.
  const Value secondStep = without(toValue(fullStep()), {"title"});
  // The sound step comes first to show that reading gets past it and that one good step does not
  // rescue the plan. Array positions count from 0, so the second step is reported as steps[1].
  const Value plan = replacing(toValue(fullPlan()), {"steps"}, Value(Value::Array{toValue(minimalStep()), secondStep}));
  EXPECT_TRUE(failsToDecode<KivoOperatorPlan>(plan, DecodingErrorKind::keyNotFound, "steps[1].title"));
}

// A plan with no steps reads as an empty vector without an error, so code that takes the first
// step must check for that.
TEST(KivoOperatorPlanCoding, CancelledMissionsAndEmptyPlansRead) {
  const auto mission =
      fromValue<KivoOperatorMission>(replacing(toValue(sampleMission()), {"state"}, Value("cancelled")));
  EXPECT_EQ(mission.state, KivoOperatorSessionState::cancelled);
  EXPECT_TRUE(support::json::decode<KivoOperatorPlan>(minimalPlanJSON).steps.empty());
}

// Steps compare as a sequence: the same steps in another order make a different plan. Coding keeps
// the order as given and does not sort by id or time.
TEST(KivoOperatorPlanEquality, StepOrderCounts) {
  KivoOperatorPlan reversed = fullPlan();
  std::reverse(reversed.steps.begin(), reversed.steps.end());
  EXPECT_NE(reversed, fullPlan());
  const KivoOperatorPlan read = support::json::decode<KivoOperatorPlan>(support::json::encode(reversed));
  EXPECT_EQ(read, reversed);
  // The step with this id stands last in the full sample, so finding it in front confirms that the
  // reversal survived writing and reading.
  EXPECT_EQ(read.steps.front().id, "step-1");

  // A single changed field is enough to make records unequal, whether it is an optional date or
  // one more character in the goal.
  KivoOperatorStep laterStart = fullStep();
  laterStart.startedAt = at(786123411);
  EXPECT_NE(laterStart, fullStep());
  KivoOperatorMission otherGoal = sampleMission();
  otherGoal.goal += ".";
  EXPECT_NE(otherGoal, sampleMission());
}

}  // namespace
}  // namespace kivo
