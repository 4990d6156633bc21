/*
 * Pins the JSON of the session panels: round trips, key counts, strict decoding and the raw texts
 * of the three enums. Small builders produce values with just the required fields, and the cases
 * fill in optionals or damage the encoded value to reach one rule at a time. All dates come from
 * one fixed instant, so results do not depend on the clock.
 */
#include "KivoProtocol/autonomy/session_panels.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// A whole number of seconds, so no fractional part is in play when dates are encoded and read
// back.
const Date kAt = Date::fromTimeIntervalSince1970(1'738'000'000);

// Leaves the action label and command empty and gives detail an empty text, so encoding shows an
// absent optional beside a present empty string.
KivoAutonomyReadinessCheck check(std::string id, KivoAutonomyReadinessStatus status) {
  return {.id = std::move(id), .title = "Check", .status = status, .detail = ""};
}

// Index 1 holds the check that is not ready; later cases edit that element. The counts stay unset
// although one check needs setup, because nothing derives them.
KivoAutonomyReadinessSummary readiness() {
  return {
      .headline = "Almost ready",
      .checks = {check("c1", KivoAutonomyReadinessStatus::ready), check("c2", KivoAutonomyReadinessStatus::needsSetup)},
      .generatedAt = kAt};
}

// Sets the nine required fields and no optional. Three of the texts are empty on purpose, to show
// that they still produce keys.
KivoAutonomyControlConsoleSummary console() {
  return {.status = KivoAutonomyControlConsoleStatus::needsApproval,
          .headline = "Waiting",
          .machineSummary = "",
          .workspaceSummary = "demo",
          .goalSummary = "",
          .approvalSummary = "1 pending",
          .watcherSummary = "",
          .nextActionSummary = "Approve",
          .generatedAt = kAt};
}

TEST(KivoAutonomySessionPanelsCoding, RoundTrips) {
  expectRoundTrips(KivoAutonomyReasoningStep{.id = "s1",
                                             .title = "Plan",
                                             .detail = "",
                                             .status = KivoAutonomyReasoningStepStatus::awaitingApproval,
                                             .updatedAt = kAt});
  // A brief made of empty texts and an empty list must come back the same, not with anything
  // treated as missing.
  expectRoundTrips(KivoAutonomySessionBrief{.headline = "",
                                            .environmentSummary = "",
                                            .currentFocus = "",
                                            .safetyPosture = "",
                                            .nextActions = {},
                                            .generatedAt = kAt});
  KivoAutonomyReadinessSummary fullReadiness = readiness();
  fullReadiness.checks[1].actionLabel = "Set up";
  fullReadiness.checks[1].actionCommand = "setup";
  // 7 disagrees with the two checks on purpose: the value must survive uncorrected. The 0 below
  // must likewise stay a present zero and not turn into an absent count.
  fullReadiness.blockingCount = 7;
  fullReadiness.optionalCount = 0;
  fullReadiness.nextActionLabel = "Set up";
  fullReadiness.nextActionCommand = "setup";
  expectRoundTrips(readiness());
  expectRoundTrips(fullReadiness);
  KivoAutonomyControlConsoleSummary fullConsole = console();
  fullConsole.workflowLabel = "Build";
  fullConsole.continuationSummary = "c";
  fullConsole.proofSummary = "p";
  fullConsole.attentionSummary = "a";
  expectRoundTrips(console());
  expectRoundTrips(fullConsole);
}

TEST(KivoAutonomySessionPanelsCoding, KeyCountsAndStrictDecoding) {
  // The two unset action fields vanish from the object, while the empty detail stays as "".
  EXPECT_EQ(support::json::encode(check("c1", KivoAutonomyReadinessStatus::skipped)),
            R"({"id":"c1","title":"Check","status":"skipped","detail":""})");
  // Nine of the thirteen fields are required; an unset optional written as null would raise this
  // number.
  EXPECT_EQ(toValue(console()).asObject()->size(), 9u);
  EXPECT_EQ(fromValue<KivoAutonomyControlConsoleSummary>(toValue(console())).status,
            KivoAutonomyControlConsoleStatus::needsApproval);

  const Value summary = toValue(readiness());
  // Works on a copy of the array, since summary is reused unchanged by the later cases.
  Value::Array checks = *summary.find("checks")->asArray();
  // A hyphen in place of the underscore is enough to fall outside the vocabulary.
  checks[1] = replacing(checks[1], {"status"}, Value("needs-setup"));
  const Value checkWithNullLabel =
      replacing(toValue(check("c1", KivoAutonomyReadinessStatus::ready)), {"actionLabel"}, Value());
  // A null label decodes to the same check as one whose key was never there.
  EXPECT_EQ(fromValue<KivoAutonomyReadinessCheck>(checkWithNullLabel), check("c1", KivoAutonomyReadinessStatus::ready));

  // The expected path carries the array index, so the error points at the second check and not
  // just at the list.
  EXPECT_TRUE(failsToDecode<KivoAutonomyReadinessSummary>(replacing(summary, {"checks"}, Value(checks)),
                                                          DecodingErrorKind::dataCorrupted, "checks[1].status"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyReadinessSummary>(without(summary, {"checks"}), DecodingErrorKind::keyNotFound,
                                                          "checks"));
  // An empty list decodes, and the absent counts stay absent instead of becoming 0.
  const auto noChecks = fromValue<KivoAutonomyReadinessSummary>(replacing(summary, {"checks"}, Value(Value::Array{})));
  EXPECT_TRUE(noChecks.checks.empty());
  EXPECT_FALSE(noChecks.blockingCount);
  EXPECT_FALSE(noChecks.optionalCount);

  const Value brief = toValue(KivoAutonomySessionBrief{.headline = "h",
                                                       .environmentSummary = "e",
                                                       .currentFocus = "f",
                                                       .safetyPosture = "s",
                                                       .nextActions = {"a"},
                                                       .generatedAt = kAt});
  EXPECT_TRUE(failsToDecode<KivoAutonomySessionBrief>(without(brief, {"nextActions"}), DecodingErrorKind::keyNotFound,
                                                      "nextActions"));
  const Value step = toValue(KivoAutonomyReasoningStep{.id = "s1",
                                                       .title = "t",
                                                       .detail = "d",
                                                       .status = KivoAutonomyReasoningStepStatus::awaitingApproval,
                                                       .updatedAt = kAt});
  // The written text is the snake_case one; the next check feeds the C++ enumerator name back and
  // expects it to be refused.
  EXPECT_EQ(*step.find("status"), Value("awaiting_approval"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyReasoningStep>(replacing(step, {"status"}, Value("awaitingApproval")),
                                                       DecodingErrorKind::dataCorrupted, "status"));
}

// These texts are the stored and transmitted form, so a mismatch here means a change of format,
// not just of naming.
TEST(KivoAutonomySessionPanelsVocabulary, RawValues) {
  expectRawValues<KivoAutonomyReasoningStepStatus>({"pending", "running", "completed", "awaiting_approval", "blocked"});
  expectRawValues<KivoAutonomyReadinessStatus>({"ready", "needs_setup", "skipped", "unavailable"});
  expectRawValues<KivoAutonomyControlConsoleStatus>(
      {"idle", "thinking", "working", "needs_approval", "warning", "success"});
}

}  // namespace
}  // namespace kivo
