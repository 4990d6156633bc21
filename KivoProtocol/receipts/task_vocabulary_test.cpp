/*
 * Pins the task vocabulary's raw strings and the two status predicates. The first test sends each
 * enumeration through expectRawValues, which also tries the JSON round trip and generic near
 * misses; the second adds the mistakes particular to these names. The last test walks the status
 * table by position and then names the cases at the edges, so inserting or moving a status breaks
 * it even when the predicates are untouched.
 */
#include "KivoProtocol/receipts/task_vocabulary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::allCases;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

TEST(KivoTaskVocabulary, RawValuesInTableOrder) {
  // The lists are compared position by position, so order counts as well as spelling.
  expectRawValues<KivoAutonomyTaskStatus>({"queued", "understanding", "planning", "ready", "running", "recommendation",
                                           "awaiting_approval", "verifying", "partial", "blocked", "recovering",
                                           "completed", "failed", "cancelled"});
  expectRawValues<KivoAutonomyVerificationState>(
      {"pending", "success", "retryable_failure", "hard_failure", "skipped"});
  expectRawValues<KivoAutonomySurface>({"mac", "rarova", "cli", "hub", "system"});
  expectRawValues<KivoWorkspaceKind>({"launchpad", "attached"});
  expectRawValues<KivoAutonomyApprovalState>({"not_required", "pending", "approved", "denied", "expired"});
  expectRawValues<KivoEvidenceExecutionStatus>({"not_run", "running", "succeeded", "partial", "failed", "blocked"});
  expectRawValues<KivoEvidenceVerificationStatus>({"not_run", "pending", "passed", "partial", "failed", "blocked"});
  expectRawValues<KivoAutonomyOrchestrationMode>({"off", "smart", "strict"});
  expectRawValues<KivoAutonomyComplexityLevel>({"simple", "moderate", "complex"});
  expectRawValues<KivoAutonomyRiskLevel>({"low", "medium", "high"});
}

TEST(KivoTaskVocabulary, CaseNamesAndNearMissesGiveNothing) {
  EXPECT_EQ(fromRawValue<KivoAutonomyTaskStatus>("awaiting_approval"), KivoAutonomyTaskStatus::awaitingApproval);
  // The C++ case name is refused just like a wrong case, a stray space or a hyphen; fromRawValue
  // answers with an empty result and does not throw.
  for (const char* text :
       {"awaitingApproval", "AWAITING_APPROVAL", " awaiting_approval", "awaiting-approval", "paused"}) {
    EXPECT_FALSE(fromRawValue<KivoAutonomyTaskStatus>(text)) << text;
  }
  EXPECT_FALSE(fromRawValue<KivoAutonomyVerificationState>("retryableFailure"));
  EXPECT_FALSE(fromRawValue<KivoAutonomyApprovalState>("notRequired"));

  // The two evidence statuses differ exactly in their second and third words.
  EXPECT_EQ(fromRawValue<KivoEvidenceExecutionStatus>("succeeded"), KivoEvidenceExecutionStatus::succeeded);
  EXPECT_FALSE(fromRawValue<KivoEvidenceExecutionStatus>("passed"));
  EXPECT_EQ(fromRawValue<KivoEvidenceVerificationStatus>("passed"), KivoEvidenceVerificationStatus::passed);
  EXPECT_FALSE(fromRawValue<KivoEvidenceVerificationStatus>("succeeded"));
  for (const char* text : {"not-run", "notRun"}) {
    EXPECT_FALSE(fromRawValue<KivoEvidenceExecutionStatus>(text)) << text;
    EXPECT_FALSE(fromRawValue<KivoEvidenceVerificationStatus>(text)) << text;
  }

  // A string outside the table is dataCorrupted, whereas a number is a typeMismatch because it is
  // no string at all.
  EXPECT_TRUE(decodeFailsWith<KivoAutonomyTaskStatus>("\"paused\"", DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoAutonomyTaskStatus>("3", DecodingErrorKind::typeMismatch));
  // The surface the companion app runs on keeps its own name.
  EXPECT_FALSE(fromRawValue<KivoAutonomySurface>("studio"));
}

TEST(KivoAutonomyTaskStatusFlags, ResumableAndLiveWorkByPosition) {
  const auto cases = allCases<KivoAutonomyTaskStatus>();
  unsigned liveBits = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Positions 0 to 10 run from queued to recovering; completed, failed and cancelled sit at 11,
    // 12 and 13.
    EXPECT_EQ(isResumable(cases[i]), i < 11) << i;
    if (isLiveWork(cases[i])) {
      // Stops the test before a late position could set a bit beyond the eight expected.
      ASSERT_LT(i, 8u) << "no case from partial onwards is live work";
      liveBits |= 1u << i;
    }
  }
  // Bits 0 to 7 would give 0xFF; recommendation at position 5 is not live, and taking out its 0x20
  // leaves 0xDF.
  EXPECT_EQ(liveBits, 0xDFu);

  using enum KivoAutonomyTaskStatus;
  // These can be picked up again although nothing is moving, so the two predicates are not
  // interchangeable.
  for (const auto status : {recommendation, partial, blocked, recovering}) {
    EXPECT_TRUE(isResumable(status));
    EXPECT_FALSE(isLiveWork(status));
  }
  for (const auto status : {completed, failed, cancelled}) {
    EXPECT_FALSE(isResumable(status));
    EXPECT_FALSE(isLiveWork(status));
  }
  for (const auto status : {awaitingApproval, verifying}) {
    EXPECT_TRUE(isResumable(status));
    EXPECT_TRUE(isLiveWork(status));
  }
}

}  // namespace
}  // namespace kivo
