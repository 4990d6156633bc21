/*
 * Checks the JSON forms of the verification requirement and result, along with the raw values of
 * the strategy enum they share. Valid records must round-trip first; one member of the encoded
 * object is then removed or replaced, and the decode must fail with the expected kind at that key.
 */
#include "KivoProtocol/tasks/task_verification.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Kept apart from the finish time, which lies two seconds later, so swapped dates would break the
// round trip.
const support::Date kStart = support::Date::fromTimeIntervalSince1970(1700000000);

TEST(TaskVerificationRequirement, JSONForm) {
  const KivoTaskVerificationRequirement bare{"req-1", KivoCapabilityVerificationStrategy::uiObservation, std::nullopt,
                                             "the window shows", false};
  KivoTaskVerificationRequirement withCommand = bare;
  withCommand.command = "make test";
  expectRoundTrips(bare);
  expectRoundTrips(withCommand);

  const Value object = jsonObjectOf(bare);
  EXPECT_FALSE(hasKey(object, "command"));
  EXPECT_EQ(decodeStateCache<KivoTaskVerificationRequirement>(withMember(object, "command", Value())), bare);
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskVerificationRequirement>(withoutKey(object, "required"), Kind::keyNotFound, "required"));
  // The enumerator's name is not its raw value: the accepted text is ui_observation.
  EXPECT_TRUE(failsToDecodeAt<KivoTaskVerificationRequirement>(withMember(object, "strategy", Value("uiObservation")),
                                                               Kind::dataCorrupted, "strategy"));
}

TEST(TaskVerificationResult, JSONForm) {
  const KivoTaskVerificationResult result{"res-1",
                                          "req-1",
                                          KivoCapabilityVerificationStrategy::stateRefresh,
                                          KivoAutonomyVerificationState::retryableFailure,
                                          "flaky",
                                          {"ev-1", "ev-2"},
                                          3,
                                          kStart,
                                          kStart.addingTimeInterval(2)};
  expectRoundTrips(result);
  const Value object = jsonObjectOf(result);
  EXPECT_EQ(*object.find("state")->asString(), "retryable_failure");
  EXPECT_EQ(*object.find("strategy")->asString(), "state_refresh");
  // Only the full raw value retryable_failure matches; a shortened form is refused.
  EXPECT_TRUE(failsToDecodeAt<KivoTaskVerificationResult>(withMember(object, "state", Value("retryable")),
                                                          Kind::dataCorrupted, "state"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskVerificationResult>(withoutKey(object, "evidenceIDs"), Kind::keyNotFound, "evidenceIDs"));
  // A number written as text is not converted, so "3" fails although the digits would fit.
  EXPECT_TRUE(failsToDecodeAt<KivoTaskVerificationResult>(withMember(object, "attempt", Value("3")), Kind::typeMismatch,
                                                          "attempt"));
}

TEST(CapabilityVerificationStrategy, RawValuesInCaseOrder) {
  const auto cases = support::json::allCases<KivoCapabilityVerificationStrategy>();
  const std::string_view raw[] = {"none", "state_refresh", "tool_output", "receipt", "ui_observation", "build_result"};
  // Guards the loop, which uses the same index for both lists. The order matters as well as the
  // texts, so moving an enumerator fails the test.
  ASSERT_EQ(cases.size(), std::size(raw));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(support::json::rawValue(cases[i]), raw[i]);
  // Matching is case-sensitive, so "None" does not stand for none.
  EXPECT_FALSE(support::json::fromRawValue<KivoCapabilityVerificationStrategy>("None"));
}

}  // namespace
}  // namespace kivo
