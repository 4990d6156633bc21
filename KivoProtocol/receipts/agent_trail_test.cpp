/*
 * Checks how an agent trail, its steps and its verification summary are written to JSON, read back
 * and compared. Two builders feed the tests, one with every optional field of the trail set and
 * one with none. The decoding tests encode the full trail once, then remove or replace one key at
 * a time, so each failure can be tied to an error kind and a coding path. The builders return a
 * new value on each call, so a test may change its copy and still compare it with an untouched
 * one.
 */
#include "KivoProtocol/receipts/agent_trail.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Holds two entries in the plan, models and steps because the tests below index and swap them. The
// first model has no model name and the second no provider, so absent optionals inside list
// elements are covered too.
KivoAutonomyAgentTrail fullTrail() {
  return {.plan = {"Read the failing test", "Fix the parser"},
          .requiredCapabilities = {"shell", "files"},
          .estimatedComplexity = KivoAutonomyComplexityLevel::moderate,
          .riskLevel = KivoAutonomyRiskLevel::medium,
          .frozenModels = {{.role = "planner", .provider = "local"},
                           {.role = "coder", .provider = std::nullopt, .model = "m-2"}},
          .executionSteps =
              {{.stepID = "s1", .title = "Read", .detail = "", .status = "done", .attemptCount = 1},
               {.stepID = "s2", .title = "Fix", .detail = "parser.cpp", .status = "running", .attemptCount = 2}},
          .verification =
              KivoAutonomyVerificationSummary{
                  .success = false, .issues = {"1 test fails"}, .retryRecommended = true, .summary = "Almost"},
          .routePosture = "local-first",
          .privacyPosture = "private",
          .costTier = "low",
          .providerPriority = {"local", "remote"},
          .escalationPolicy = "ask",
          .frozenAt = Date::fromTimeIntervalSince1970(1'700'000'000)};
}

// Leaves the six optional fields unset and gives each list as empty, which is the smallest trail
// that still encodes all required keys.
KivoAutonomyAgentTrail emptyTrail() {
  return {.plan = {},
          .requiredCapabilities = {},
          .estimatedComplexity = KivoAutonomyComplexityLevel::simple,
          .riskLevel = KivoAutonomyRiskLevel::low,
          .frozenModels = {},
          .executionSteps = {},
          .providerPriority = {}};
}

TEST(KivoAutonomyAgentTrailCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(fullTrail());
  expectRoundTrips(emptyTrail());
  expectRoundTrips(KivoAutonomyVerificationSummary{.success = true, .issues = {}, .summary = ""});
}

TEST(KivoAutonomyAgentTrailCoding, EmptyListsAreWrittenAbsentOptionalsAreNot) {
  // Compares the whole text, so the order of the seven keys is fixed here along with their
  // presence.
  EXPECT_EQ(support::json::encode(emptyTrail()),
            R"({"plan":[],"requiredCapabilities":[],"estimatedComplexity":"simple","riskLevel":"low",)"
            R"("frozenModels":[],"executionSteps":[],"providerPriority":[]})");
}

TEST(KivoAutonomyAgentTrailCoding, DecodingCases) {
  const Value json = toValue(fullTrail());
  // An empty list must still be present as a key: leaving out "plan" is an error, not an empty
  // plan.
  for (const char* key : {"plan", "requiredCapabilities", "estimatedComplexity", "riskLevel", "frozenModels",
                          "executionSteps", "providerPriority"}) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyAgentTrail>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // For these keys a missing key and an explicit null are both accepted.
  for (const char* key :
       {"verification", "routePosture", "privacyPosture", "costTier", "escalationPolicy", "frozenAt"}) {
    EXPECT_NO_THROW(fromValue<KivoAutonomyAgentTrail>(without(json, {key}))) << key;
    EXPECT_NO_THROW(fromValue<KivoAutonomyAgentTrail>(replacing(json, {key}, Value()))) << key;
  }
  // "severe" has the right JSON type but is no listed word, hence dataCorrupted and not
  // typeMismatch.
  EXPECT_TRUE(failsToDecode<KivoAutonomyAgentTrail>(replacing(json, {"riskLevel"}, Value("severe")),
                                                    DecodingErrorKind::dataCorrupted, "riskLevel"));
  // One malformed element fails the trail at its own coding path.
  Value steps = *json.find("executionSteps");
  // The first step stays intact and only the second loses its key, so the path must carry index 1.
  EXPECT_TRUE(failsToDecode<KivoAutonomyAgentTrail>(
      replacing(json, {"executionSteps"},
                Value(Value::Array{steps.asArray()->at(0), without(steps.asArray()->at(1), {"attemptCount"})})),
      DecodingErrorKind::keyNotFound, "executionSteps[1].attemptCount"));
  // The model has a provider but no role, the one key a model selection requires.
  EXPECT_TRUE(failsToDecode<KivoAutonomyAgentTrail>(
      replacing(json, {"frozenModels"}, Value(Value::Array{Value(Value::Object{{"provider", Value("x")}})})),
      DecodingErrorKind::keyNotFound, "frozenModels[0].role"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyAgentTrail>(replacing(json, {"plan"}, Value(Value::Array{Value(1)})),
                                                    DecodingErrorKind::typeMismatch, "plan[0]"));
}

TEST(KivoAutonomyStepAndVerificationCoding, RequiredFields) {
  const Value step = toValue(fullTrail().executionSteps[0]);
  EXPECT_TRUE(failsToDecode<KivoAutonomyExecutionStepSummary>(without(step, {"attemptCount"}),
                                                              DecodingErrorKind::keyNotFound, "attemptCount"));
  // A number written as text is not converted.
  EXPECT_TRUE(failsToDecode<KivoAutonomyExecutionStepSummary>(replacing(step, {"attemptCount"}, Value("1")),
                                                              DecodingErrorKind::typeMismatch, "attemptCount"));
  // Dereferencing the optional relies on fullTrail setting the verification.
  const Value verification = toValue(*fullTrail().verification);
  // An empty issue list is a value and decodes; only the missing key below fails.
  EXPECT_EQ(
      fromValue<KivoAutonomyVerificationSummary>(replacing(verification, {"issues"}, Value(Value::Array{}))).issues,
      std::vector<std::string>{});
  EXPECT_TRUE(failsToDecode<KivoAutonomyVerificationSummary>(without(verification, {"issues"}),
                                                             DecodingErrorKind::keyNotFound, "issues"));
}

TEST(KivoAutonomyAgentTrailEquality, OrderMattersIdentitiesAreComputed) {
  KivoAutonomyAgentTrail reordered = fullTrail();
  // Same two entries, other order: lists are compared position by position.
  std::swap(reordered.plan[0], reordered.plan[1]);
  EXPECT_NE(reordered, fullTrail());
  KivoAutonomyAgentTrail otherProvider = fullTrail();
  otherProvider.frozenModels[0].provider = "remote";
  EXPECT_NE(otherProvider, fullTrail());
  // A step's identity is read from its stepID and needs no key of its own.
  EXPECT_EQ(fullTrail().executionSteps[1].id(), "s2");
  KivoAutonomyAgentTrail decomposed = fullTrail();
  // Here each accented letter is a plain e followed by U+0301, below it is the single U+00E9. The
  // bytes differ, so the two trails are equal only under canonical equivalence.
  decomposed.plan[0] = "Re\u0301sume\u0301";
  KivoAutonomyAgentTrail precomposed = fullTrail();
  precomposed.plan[0] = "R\u00E9sum\u00E9";
  EXPECT_EQ(decomposed, precomposed);
}

}  // namespace
}  // namespace kivo
