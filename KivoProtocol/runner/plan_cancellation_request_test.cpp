/*
 * Checks which cancellation requests decode, which are refused, and that a response survives a
 * round trip through JSON.
 */
#include "KivoProtocol/runner/plan_cancellation_request.h"

#include <gtest/gtest.h>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

using namespace kivo::runner::testing;

TEST(RunnerProcessCancellationCoding, OptionalFieldsMayBeAbsentOrNull) {
  // The cancellation identifier is given in lower case and still equals the upper-case one below,
  // since identifiers compare by value. The two null fields decode as empty optionals.
  const auto request = support::json::decode<RunnerProcessCancellationRequest>(
      R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8","cancellationID":"66666666-7777-4888-9999-aaaaaaaaaaaa",)"
      R"("leaseID":null,"generation":null,"requestedBy":"kivoHub"})");
  EXPECT_EQ(request, (RunnerProcessCancellationRequest{.planID = kPlanID,
                                                       .cancellationID = uuid("66666666-7777-4888-9999-AAAAAAAAAAAA"),
                                                       .leaseID = std::nullopt,
                                                       .generation = std::nullopt,
                                                       .requestedBy = RunnerCancellationRequester::kivoHub}));
  // Unset optionals are left out when encoding, not written as null, so two of the five members
  // appear.
  EXPECT_EQ(
      support::json::encode(RunnerProcessCancellationRequest{.planID = kPlanID, .cancellationID = kPlanID}),
      R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8","cancellationID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8"})");
  // In turn: the required cancellationID is missing, it is not a UUID, and the requester is not a
  // known raw value. An optional field may be absent, but a wrong value in it is still an error.
  for (const char* refused : {R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8"})",
                              R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8","cancellationID":"x"})",
                              R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8",)"
                              R"("cancellationID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8","requestedBy":"Local"})"}) {
    EXPECT_THROW(support::json::decode<RunnerProcessCancellationRequest>(refused), support::json::DecodingError)
        << refused;
  }
  const RunnerProcessCancellationResponse response{.receipt = sampleReceipt(), .requestedCancellationID = kPlanID};
  EXPECT_EQ(support::json::decode<RunnerProcessCancellationResponse>(support::json::encode(response)), response);
}

}  // namespace
}  // namespace kivo::runner
