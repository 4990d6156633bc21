/*
 * Pins down the JSON form of the mutation response and the cancellation pair: the spelling of the
 * enum values, the keys that may be missing, and the error kind and key path that a bad value
 * produces. Most decoding cases turn one valid value into JSON, change or remove a single key and
 * decode the result, so the outcome can be traced to that key. Round trips and equality are judged
 * with the structs' own ==.
 */
#include "KivoProtocol/contracts/workspace_mutation_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// No test looks at this value itself; it only has to be the same in the responses that are
// compared.
const support::Uuid kPlan = uuid("0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8");

// Compares both the strings and their order, so adding, moving or respelling an enumerator fails
// here.
template <class E>
void expectRawValues(const std::vector<std::string_view>& expected) {
  const auto cases = support::json::allCases<E>();
  // The loop indexes expected by the size of cases, so the sizes must agree first. A failed ASSERT
  // returns from this helper only, and the caller goes on to the next enum.
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
}

TEST(WorkspaceMutationResponseEnums, RawValuesInCaseOrder) {
  expectRawValues<WorkspaceMutationOutcome>({"committed", "rejected", "cancelled", "partial", "unknown"});
  expectRawValues<WorkspaceMutationSideEffect>({"none", "attempted", "committed", "partial", "unknown"});
  expectRawValues<WorkspaceMutationVerification>({"not_run", "passed", "failed", "unknown"});
  expectRawValues<WorkspaceMutationRecovery>(
      {"not_attempted", "not_available", "reconcile_by_identity", "reconcile_by_hash"});
}

TEST(WorkspaceMutationResponseCoding, RoundTripsCommittedAndFailedResponses) {
  const WorkspaceMutationResponse committed = sampleResponse(kPlan);
  EXPECT_EQ(support::json::decode<WorkspaceMutationResponse>(support::json::encode(committed)), committed);

  // The four source members are not reset below, so the key check also relies on sampleResponse
  // leaving them empty.
  WorkspaceMutationResponse failed = committed;
  failed.outcome = WorkspaceMutationOutcome::rejected;
  failed.sideEffect = WorkspaceMutationSideEffect::none;
  failed.beforeTargetIdentity.reset();
  failed.afterTargetIdentity.reset();
  failed.beforeTargetHash.reset();
  failed.afterTargetHash.reset();
  failed.bytes = 0;
  failed.errorCode = "authorization_rejected";
  failed.errorMessage = "The authorization proof was rejected.";
  const Value json = toValue(failed);
  for (std::string_view key :
       {"beforeTargetIdentity", "afterTargetIdentity", "beforeSourceIdentity", "afterSourceIdentity",
        "beforeTargetHash", "afterTargetHash", "beforeSourceHash", "afterSourceHash"}) {
    // A null pointer means the key is not there at all. Decoding alone would not show this,
    // because an optional field reads a written null as absent too.
    EXPECT_EQ(json.find(key), nullptr) << key;
  }
  EXPECT_EQ(fromValue<WorkspaceMutationResponse>(json), failed);
}

TEST(WorkspaceMutationResponseCoding, DecodingCases) {
  const Value full = toValue(sampleResponse(kPlan));
  const auto response = [&](const Value& json) { return fromValue<WorkspaceMutationResponse>(json); };

  EXPECT_EQ(response(replacing(full, {"errorCode"}, Value("not_in_the_list"))).errorCode, "not_in_the_list");
  // Rollback and recovery share one enum, so each key is tried separately to show that it reaches
  // its own member.
  EXPECT_EQ(response(replacing(full, {"rollback"}, Value("reconcile_by_hash"))).rollback,
            WorkspaceMutationRecovery::reconcileByHash);
  EXPECT_EQ(response(replacing(full, {"recovery"}, Value("reconcile_by_hash"))).recovery,
            WorkspaceMutationRecovery::reconcileByHash);
  EXPECT_EQ(response(replacing(full, {"sideEffect"}, Value("attempted"))).sideEffect,
            WorkspaceMutationSideEffect::attempted);
  EXPECT_FALSE(response(without(full, {"errorMessage"})).errorMessage);
  EXPECT_EQ(response(replacing(full, {"schemaVersion"}, Value(3))).schemaVersion, 3);

  // The member initializer of bytes is 0, but it does not stand in for a missing key.
  EXPECT_TRUE(
      failsToDecode<WorkspaceMutationResponse>(without(full, {"bytes"}), DecodingErrorKind::keyNotFound, "bytes"));
  // The enumerator is notRun while its JSON text is "not_run". A string of the right type that
  // names no case gives dataCorrupted, not typeMismatch.
  EXPECT_TRUE(failsToDecode<WorkspaceMutationResponse>(replacing(full, {"verification"}, Value("notRun")),
                                                       DecodingErrorKind::dataCorrupted, "verification"));
  // Value() is JSON null. The identity as a whole may be null, but once it is present its inode
  // may not be, and the error path joins both keys with a dot.
  EXPECT_TRUE(failsToDecode<WorkspaceMutationResponse>(replacing(full, {"afterTargetIdentity", "inode"}, Value()),
                                                       DecodingErrorKind::valueNotFound, "afterTargetIdentity.inode"));
  EXPECT_TRUE(failsToDecode<WorkspaceMutationResponse>(without(full, {"provenance"}), DecodingErrorKind::keyNotFound,
                                                       "provenance"));
}

TEST(WorkspaceMutationResponseEquality, FieldsNotKeyOrder) {
  const WorkspaceMutationResponse base = sampleResponse(kPlan);
  WorkspaceMutationResponse otherHash = base;
  // One differing optional string is enough to make two responses unequal.
  otherHash.afterTargetHash = std::string(64, 'f');
  EXPECT_NE(otherHash, base);

  // Both texts hold the same four keys and values in opposite order, and must decode to equal
  // structs.
  const std::string forward = R"({"schemaVersion":1,"requestID":"11111111-2222-4333-8444-555555555555",)"
                              R"("cancellationID":"44444444-5555-4666-8777-888888888888","accepted":true})";
  const std::string backward = R"({"accepted":true,"cancellationID":"44444444-5555-4666-8777-888888888888",)"
                               R"("requestID":"11111111-2222-4333-8444-555555555555","schemaVersion":1})";
  EXPECT_EQ(support::json::decode<WorkspaceMutationCancellationResponse>(forward),
            support::json::decode<WorkspaceMutationCancellationResponse>(backward));
}

TEST(WorkspaceMutationCancellationCoding, AllFieldsRequired) {
  const WorkspaceMutationCancellationRequest request{.schemaVersion = 1,
                                                     .requestID = uuid("11111111-2222-4333-8444-555555555555"),
                                                     .cancellationID = uuid("44444444-5555-4666-8777-888888888888")};
  EXPECT_EQ(support::json::decode<WorkspaceMutationCancellationRequest>(support::json::encode(request)), request);
  const WorkspaceMutationCancellationResponse answer{
      .schemaVersion = 1, .requestID = request.requestID, .cancellationID = request.cancellationID, .accepted = true};
  const Value json = toValue(answer);
  EXPECT_EQ(fromValue<WorkspaceMutationCancellationResponse>(json), answer);

  // The number 1 is not taken as true; a bool field needs a JSON bool.
  EXPECT_TRUE(failsToDecode<WorkspaceMutationCancellationResponse>(replacing(json, {"accepted"}, Value(1)),
                                                                   DecodingErrorKind::typeMismatch, "accepted"));
  EXPECT_TRUE(failsToDecode<WorkspaceMutationCancellationRequest>(without(toValue(request), {"cancellationID"}),
                                                                  DecodingErrorKind::keyNotFound, "cancellationID"));
  // A null in a required field is valueNotFound, while leaving the key out, as in the case above,
  // is keyNotFound.
  EXPECT_TRUE(failsToDecode<WorkspaceMutationCancellationRequest>(
      replacing(toValue(request), {"schemaVersion"}, Value()), DecodingErrorKind::valueNotFound, "schemaVersion"));
}

}  // namespace
}  // namespace kivo
