/*
 * Checks how the envelope is written, which older or partial forms are still read, and which
 * inputs are refused. Most tests build a JSON value from minimalEnvelope, alter it with replacing
 * or without, and decode the result. Refusals are checked by error kind and by coding path, so a
 * change in how keys are prepended shows up here as well as a change in what is accepted.
 */
#include "KivoProtocol/runner/action_plan_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

using namespace kivo::runner::testing;

// The plan identifier is a parameter so that a test can make a second proof that differs from the
// first in that field alone. The expiry ends in half a second, a fraction that binary floating
// point holds exactly, so comparing for equality after a round trip is sound.
kivo::KivoExecutionAuthorizationProof sampleProof(const support::Uuid& planID = kPlanID) {
  return {.planID = planID,
          .issuedAt = at(754'000'000),
          .expiresAt = at(754'000'600.5),
          .nonce = uuid("CCCCCCCC-DDDD-4EEE-8FFF-000000000000"),
          .sessionEpoch = 4,
          .signature = "c2lnbmVk"};
}

// Only 1 is tested for: every other number gives the second pair of identifiers. The remaining
// fields come from the shared sample, so two requests differ just in `requestID` and
// `cancellationID`.
kivo::WorkspaceMutationRequest requestNumber(int n) {
  kivo::WorkspaceMutationRequest request = kivo::testing::sampleRequest();
  request.requestID = uuid(n == 1 ? "10000000-0000-4000-8000-000000000001" : "20000000-0000-4000-8000-000000000002");
  request.cancellationID =
      uuid(n == 1 ? "10000000-0000-4000-8000-0000000000C1" : "20000000-0000-4000-8000-0000000000C2");
  return request;
}

ExecutionAuthorizedActionPlanEnvelope sampleEnvelope() {
  return {.plan = samplePlan(),
          .executionAuthorizationProof = sampleProof(),
          .requestedAt = at(754'000'001.5),
          .workspaceMutationRequests = {requestNumber(1), requestNumber(2)},
          .workspaceMutationCancellationRequests = derivedCancellationRequests({requestNumber(1)}),
          .runnerCancellationID = uuid("DDDDDDDD-EEEE-4FFF-8000-111111111111")};
}

// The envelope as an older sender writes it: the proof under its current key, nothing optional.
Value minimalEnvelope() {
  // Both mutation lists and `runnerCancellationID` are left out, so decoding this value unchanged
  // runs all three fallbacks at once.
  return Value(Value::Object{{"plan", toValue(samplePlan())},
                             {"executionAuthorizationProof", toValue(sampleProof())},
                             {"requestedAt", Value(754'000'001.5)}});
}

// The envelope declares no equality operator, so its fields are compared one by one, and each
// mismatch is reported separately. A field added to the envelope is not covered by the round trip
// until it is added here.
void expectSameFields(const ExecutionAuthorizedActionPlanEnvelope& a, const ExecutionAuthorizedActionPlanEnvelope& b) {
  EXPECT_EQ(a.plan, b.plan);
  EXPECT_EQ(a.executionAuthorizationProof, b.executionAuthorizationProof);
  EXPECT_EQ(a.requestedAt, b.requestedAt);
  EXPECT_EQ(a.workspaceMutationRequests, b.workspaceMutationRequests);
  EXPECT_EQ(a.workspaceMutationCancellationRequests, b.workspaceMutationCancellationRequests);
  EXPECT_EQ(a.runnerCancellationID, b.runnerCancellationID);
}

TEST(ExecutionAuthorizedActionPlanEnvelopeCoding, EncodesUnderTheLegacyKeyAndReadsItBack) {
  const ExecutionAuthorizedActionPlanEnvelope envelope = sampleEnvelope();
  const Value json = toValue(envelope);
  EXPECT_NE(json.find("approvalToken"), nullptr);
  EXPECT_EQ(json.find("executionAuthorizationProof"), nullptr);
  EXPECT_EQ(json.find("workspaceMutationCancellationRequests")->asArray()->size(), 1u);
  expectSameFields(fromValue<ExecutionAuthorizedActionPlanEnvelope>(json), envelope);

  // Empty lists must still be written as empty arrays. If the cancellation key were dropped
  // instead, the reader would take it as missing and derive cancellations whenever requests are
  // present.
  ExecutionAuthorizedActionPlanEnvelope empty = envelope;
  empty.workspaceMutationRequests.clear();
  empty.workspaceMutationCancellationRequests.clear();
  const Value emptyJson = toValue(empty);
  EXPECT_TRUE(emptyJson.find("workspaceMutationRequests")->asArray()->empty());
  EXPECT_TRUE(emptyJson.find("workspaceMutationCancellationRequests")->asArray()->empty());
}

TEST(ExecutionAuthorizedActionPlanEnvelopeCoding, ProofKeys) {
  const Value proof = toValue(sampleProof());
  const Value minimal = minimalEnvelope();
  const auto envelope = [](const Value& json) { return fromValue<ExecutionAuthorizedActionPlanEnvelope>(json); };

  // `replacing` also adds a key that is not there yet, which is how the proof gets under the
  // legacy key.
  const Value legacyOnly = replacing(without(minimal, {"executionAuthorizationProof"}), {"approvalToken"}, proof);
  EXPECT_EQ(envelope(legacyOnly).executionAuthorizationProof, sampleProof());
  // The number 5 could not decode as a proof; this passes because the legacy key is not looked at
  // while the current one holds a value.
  EXPECT_EQ(envelope(replacing(minimal, {"approvalToken"}, Value(5))).executionAuthorizationProof, sampleProof());
  // A null under the current key counts as absent, so the legacy proof is used.
  EXPECT_EQ(envelope(replacing(legacyOnly, {"executionAuthorizationProof"}, Value())).executionAuthorizationProof,
            sampleProof());
  // Decoding does not compare the proof's `planID` with the plan it travels with; a proof for
  // another plan comes through unchanged.
  const Value otherPlan = replacing(minimal, {"executionAuthorizationProof"}, toValue(sampleProof(kOtherPlanID)));
  EXPECT_EQ(envelope(otherPlan).executionAuthorizationProof.planID, kOtherPlanID);

  // A good proof under the legacy key does not rescue a malformed one under the current key: the
  // error names the missing signature under the current key.
  EXPECT_TRUE(failsToDecode<ExecutionAuthorizedActionPlanEnvelope>(
      replacing(without(minimal, {"executionAuthorizationProof", "signature"}), {"approvalToken"}, proof),
      DecodingErrorKind::keyNotFound, "executionAuthorizationProof.signature"));
  // With neither key usable the error names the legacy key, since that is the one looked up last
  // and required.
  EXPECT_TRUE(failsToDecode<ExecutionAuthorizedActionPlanEnvelope>(without(minimal, {"executionAuthorizationProof"}),
                                                                   DecodingErrorKind::keyNotFound, "approvalToken"));
  EXPECT_TRUE(failsToDecode<ExecutionAuthorizedActionPlanEnvelope>(
      replacing(minimal, {"executionAuthorizationProof"}, Value()), DecodingErrorKind::keyNotFound, "approvalToken"));
  // The text "4" is not converted to a number, and the path starts with the key the proof was
  // actually read from.
  EXPECT_TRUE(failsToDecode<ExecutionAuthorizedActionPlanEnvelope>(
      replacing(legacyOnly, {"approvalToken", "sessionEpoch"}, Value("4")), DecodingErrorKind::typeMismatch,
      "approvalToken.sessionEpoch"));
}

TEST(ExecutionAuthorizedActionPlanEnvelopeCoding, ListsAndCancellationIdentifier) {
  const Value minimal = minimalEnvelope();
  const auto envelope = [](const Value& json) { return fromValue<ExecutionAuthorizedActionPlanEnvelope>(json); };

  const auto bare = envelope(minimal);
  EXPECT_TRUE(bare.workspaceMutationRequests.empty());
  EXPECT_TRUE(bare.workspaceMutationCancellationRequests.empty());
  // Two decodes of the same JSON differ, which shows the missing identifier is drawn afresh each
  // time and is not a fixed default.
  EXPECT_NE(bare.runnerCancellationID, envelope(minimal).runnerCancellationID);

  const Value twoRequests = replacing(minimal, {"workspaceMutationRequests"},
                                      Value(Value::Array{toValue(requestNumber(1)), toValue(requestNumber(2))}));
  const auto derived = envelope(twoRequests).workspaceMutationCancellationRequests;
  // Stops the test before the loop would index past a shorter list.
  ASSERT_EQ(derived.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(derived[i].schemaVersion, 1);
    EXPECT_EQ(derived[i].requestID, requestNumber(i + 1).requestID);
    EXPECT_EQ(derived[i].cancellationID, requestNumber(i + 1).cancellationID);
  }
  // A null list is derived just like a missing one, whereas the empty array in the next check is
  // taken as the sender's answer and yields no cancellations for the two requests.
  EXPECT_EQ(envelope(replacing(twoRequests, {"workspaceMutationCancellationRequests"}, Value()))
                .workspaceMutationCancellationRequests,
            derived);
  EXPECT_TRUE(envelope(replacing(twoRequests, {"workspaceMutationCancellationRequests"}, Value(Value::Array{})))
                  .workspaceMutationCancellationRequests.empty());
  EXPECT_TRUE(envelope(replacing(minimal, {"workspaceMutationRequests"}, Value())).workspaceMutationRequests.empty());

  // The identifier is sent in lower case and compared with one parsed from upper case, so letter
  // case must not matter once parsed.
  const Value withID = replacing(minimal, {"runnerCancellationID"}, Value("dddddddd-eeee-4fff-8000-111111111111"));
  EXPECT_EQ(envelope(withID).runnerCancellationID, uuid("DDDDDDDD-EEEE-4FFF-8000-111111111111"));
}

TEST(ExecutionAuthorizedActionPlanEnvelopeCoding, FailuresOfWhatItCarries) {
  const Value minimal = minimalEnvelope();
  // Copies the array, so the change to the first step leaves `minimal` as it was.
  Value::Array steps = *minimal.find("plan")->find("steps")->asArray();
  steps[0] = replacing(steps[0], {"kind"}, Value("READ_FILE"));
  try {
    (void)fromValue<ExecutionAuthorizedActionPlanEnvelope>(replacing(minimal, {"plan", "steps"}, Value(steps)));
    // Reached only if decoding succeeds; without it, a missing exception would let the test pass.
    ADD_FAILURE() << "decoded";
  } catch (const support::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    // The path grows from the inside out: `kind` from the step, then the list index, then `plan`
    // from the envelope's decodeAt.
    EXPECT_EQ(error.codingPath(), "plan.steps[0].kind");
    EXPECT_EQ(error.debugDescription(), "Unsupported action step kind: READ_FILE");
  }

  const Value badRequest = replacing(toValue(requestNumber(1)), {"authorizationProof", "nonce"}, Value("x"));
  struct Case {
    const char* name;
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // Missing and null members must give different kinds, keyNotFound and valueNotFound. Dates are
  // numbers, so an ISO text is a type mismatch. An empty text for the cancellation identifier is
  // present and therefore refused, not replaced by a random one. A value that is no object fails
  // before any key is read, hence the empty path.
  const std::vector<Case> cases = {
      {"no plan", without(minimal, {"plan"}), DecodingErrorKind::keyNotFound, "plan"},
      {"null plan", replacing(minimal, {"plan"}, Value()), DecodingErrorKind::valueNotFound, "plan"},
      {"no requestedAt", without(minimal, {"requestedAt"}), DecodingErrorKind::keyNotFound, "requestedAt"},
      {"text requestedAt", replacing(minimal, {"requestedAt"}, Value("2025-01-01T00:00:00Z")),
       DecodingErrorKind::typeMismatch, "requestedAt"},
      {"bad mutation request", replacing(minimal, {"workspaceMutationRequests"}, Value(Value::Array{badRequest})),
       DecodingErrorKind::dataCorrupted, "workspaceMutationRequests[0].authorizationProof.nonce"},
      {"bad cancellation",
       replacing(minimal, {"workspaceMutationCancellationRequests"},
                 Value(Value::Array{Value(Value::Object{{"schemaVersion", Value(1)}})})),
       DecodingErrorKind::keyNotFound, "workspaceMutationCancellationRequests[0].requestID"},
      {"bad cancellation identifier", replacing(minimal, {"runnerCancellationID"}, Value("")),
       DecodingErrorKind::dataCorrupted, "runnerCancellationID"},
      {"not an object", Value("envelope"), DecodingErrorKind::typeMismatch, ""},
  };
  for (const Case& c : cases) {
    // The case name is appended because every row fails on this same line.
    EXPECT_TRUE(failsToDecode<ExecutionAuthorizedActionPlanEnvelope>(c.json, c.kind, c.path)) << c.name;
  }
}

}  // namespace
}  // namespace kivo::runner
