/*
 * Guards the strings that recorded runs depend on. One group of checks compares the complete list
 * of raw values of each enum, in order, and the other feeds near misses and expects nothing back.
 * Renaming a C++ case leaves the lists intact, but changing its text breaks them.
 */
#include "KivoProtocol/receipts/replay_vocabulary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

// Comparing whole lists catches an added, dropped or reordered value, which checks on single
// values would let through.
TEST(KivoReplayVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoReplayRunMode>({"chat", "rarova", "cli", "agent_ready"});
  expectRawValues<KivoReplayRunStatus>({"running", "success", "partial", "failed", "cancelled"});
  expectRawValues<KivoReplayAuthorityState>({"authoritative", "unresolved_projection", "pending_delivery"});
  expectRawValues<KivoReplayFailureCategory>({"model_error", "tool_failure", "command_runtime_error",
                                              "environment_issue", "permission_issue", "incomplete_execution",
                                              "unknown"});
  expectRawValues<KivoReplayVerificationStatus>({"pending", "passed", "failed", "unavailable"});
  expectRawValues<KivoReplayVerificationStrength>({"weak", "moderate", "strong"});
  expectRawValues<KivoReplayEventSeverity>({"info", "warning", "error"});
}

// Event types get their own test because their dotted texts can be mistaken for the case names or
// for an underscore form.
TEST(KivoReplayVocabulary, ThirtyFiveDottedEventTypes) {
  expectRawValues<KivoReplayEventType>(
      {"run.started",       "mode.selected",        "model.selected",      "model.requested",
       "model.responded",   "task.normalized",      "plan.created",        "route.selected",
       "step.started",      "step.verified",        "retry.triggered",     "reroute.triggered",
       "blocker.raised",    "artifact.saved",       "task.completed",      "task.failed",
       "tool.called",       "tool.succeeded",       "tool.failed",         "command.executed",
       "command.succeeded", "command.failed",       "file.read",           "file.modified",
       "retry.performed",   "verification.started", "verification.passed", "verification.failed",
       "warning.raised",    "test.view_appeared",   "test.user_action",    "test.kivo_action",
       "test.hesitation",   "test.step_completed",  "run.completed"});
  // Tries the case name, a capitalised form and an underscore form of "run.started". The lookup
  // must return nothing and decoding must report corrupted data, so neither path is more lenient
  // than the other.
  for (const char* text : {"runStarted", "Run.Started", "run_started"}) {
    EXPECT_FALSE(fromRawValue<KivoReplayEventType>(text)) << text;
    EXPECT_TRUE(decodeFailsWith<KivoReplayEventType>(quoted(text), DecodingErrorKind::dataCorrupted));
  }
}

// Covers the names whose spelling differs from the text, where accepting both would give one value
// two spellings. The last line is different: "verified" is neither a name nor a text, and must not
// be taken for "passed".
TEST(KivoReplayVocabulary, CaseNamesGiveNothing) {
  EXPECT_FALSE(fromRawValue<KivoReplayRunMode>("agentReady"));
  EXPECT_FALSE(fromRawValue<KivoReplayAuthorityState>("unresolvedProjection"));
  EXPECT_FALSE(fromRawValue<KivoReplayFailureCategory>("modelError"));
  EXPECT_FALSE(fromRawValue<KivoReplayVerificationStatus>("verified"));
}

}  // namespace
}  // namespace kivo
