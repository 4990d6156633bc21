/*
 * Pins the JSON form and the equality of a run space summary. The coding tests turn a fresh
 * sampleSummary() into a Value, swap or drop one member, and then either decode it back or expect
 * a given error kind at a given key. The equality tests change one field of a copy instead, and
 * the last test pins the raw phase strings. No state is shared, so the tests can run in any order.
 */
#include "KivoProtocol/receipts/run_space_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Leaves the three optionals unset and picks a phase whose C++ name differs from its raw string,
// so a mix-up of the two shows.
KivoRunSpaceSummary sampleSummary() {
  return {.runID = "run-1",
          .taskID = "task-1",
          .workspaceID = std::nullopt,
          .sandboxID = "sandbox-1",
          .environmentID = "env-1",
          .environmentHash = std::string(64, 'a'),
          .taskRoot = "/tmp/task",
          .command = "swift build",
          .phase = KivoRunSpacePhase::awaitingApproval,
          .verificationState = "",
          .verificationSummary = std::nullopt,
          .receiptID = std::nullopt,
          .cancellationHandleID = "cancel-1",
          .updatedAt = support::Date::fromTimeIntervalSinceReferenceDate(10.5)};
}

TEST(KivoRunSpaceSummaryCoding, RoundTripsWithElevenKeysWhenOptionalsAreAbsent) {
  const Value json = toValue(sampleSummary());
  // Fourteen fields less the three unset optionals leave 11 keys; the empty verificationState is
  // still written, because it is a plain string and not an optional.
  EXPECT_EQ(json.asObject()->size(), 11u);
  EXPECT_EQ(*json.find("phase")->asString(), "awaiting_approval");
  EXPECT_EQ(fromValue<KivoRunSpaceSummary>(json), sampleSummary());
  EXPECT_EQ(sampleSummary().id(), "run-1");
}

TEST(KivoRunSpaceSummaryCoding, DecodingCases) {
  const Value json = toValue(sampleSummary());
  // An explicit null in an optional field reads the same as a missing key.
  EXPECT_EQ(fromValue<KivoRunSpaceSummary>(replacing(json, {"workspaceID"}, Value())), sampleSummary());
  EXPECT_TRUE(failsToDecode<KivoRunSpaceSummary>(replacing(json, {"phase"}, Value("awaitingApproval")),
                                                 DecodingErrorKind::dataCorrupted, "phase"));
  EXPECT_TRUE(failsToDecode<KivoRunSpaceSummary>(replacing(json, {"phase"}, Value("Running")),
                                                 DecodingErrorKind::dataCorrupted, "phase"));
  // A required field tells null from missing: null gives valueNotFound, while a dropped key, as
  // below, gives keyNotFound.
  EXPECT_TRUE(failsToDecode<KivoRunSpaceSummary>(replacing(json, {"taskRoot"}, Value()),
                                                 DecodingErrorKind::valueNotFound, "taskRoot"));
  EXPECT_TRUE(failsToDecode<KivoRunSpaceSummary>(without(json, {"cancellationHandleID"}),
                                                 DecodingErrorKind::keyNotFound, "cancellationHandleID"));
  EXPECT_TRUE(
      failsToDecode<KivoRunSpaceSummary>(without(json, {"updatedAt"}), DecodingErrorKind::keyNotFound, "updatedAt"));
}

TEST(KivoRunSpaceSummaryCoding, PhaseIsClosedVerificationStateIsFreeText) {
  const Value json = toValue(sampleSummary());
  for (const char* phase : {"paused", "Preparing", " running", "awaiting-approval"}) {
    EXPECT_TRUE(failsToDecode<KivoRunSpaceSummary>(replacing(json, {"phase"}, Value(phase)),
                                                   DecodingErrorKind::dataCorrupted, "phase"))
        << phase;
  }
  for (const char* state : {"anything at all", "PASSED", ""}) {
    // Unlike the phase, this text comes back unchanged, be it unknown, upper case or empty.
    EXPECT_EQ(fromValue<KivoRunSpaceSummary>(replacing(json, {"verificationState"}, Value(state))).verificationState,
              state);
  }
}

TEST(KivoRunSpaceSummaryEquality, ExactInstantsPresenceAndCanonicalTexts) {
  KivoRunSpaceSummary later = sampleSummary();
  // One millisecond is enough to differ, so instants are compared without rounding to whole
  // seconds.
  later.updatedAt = later.updatedAt.addingTimeInterval(0.001);
  KivoRunSpaceSummary emptyReceipt = sampleSummary();
  // A present but empty text is not the same as an absent one.
  emptyReceipt.receiptID = "";
  EXPECT_NE(later, sampleSummary());
  EXPECT_NE(emptyReceipt, sampleSummary());

  KivoRunSpaceSummary decomposed = sampleSummary();
  // An e followed by a combining accent equals the single precomposed letter, though the bytes
  // differ.
  decomposed.taskRoot = "/tmp/cafe\u0301";
  KivoRunSpaceSummary precomposed = sampleSummary();
  precomposed.taskRoot = "/tmp/caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
  // Canonical equivalence does not fold case.
  precomposed.taskRoot = "/tmp/CAF\u00C9";
  EXPECT_NE(decomposed, precomposed);
}

TEST(KivoRunSpacePhaseValues, RawValuesInCaseOrder) {
  const auto cases = support::json::allCases<KivoRunSpacePhase>();
  const std::string_view expected[] = {"preparing", "awaiting_approval", "running",    "verifying", "passed",
                                       "failed",    "cancelled",         "unavailable"};
  // Must stop the test on a mismatch, since the loop indexes expected by the position in cases.
  ASSERT_EQ(cases.size(), std::size(expected));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
}

}  // namespace
}  // namespace kivo
