/*
 * Pins the raw strings of the operator enumerations against lists typed out by hand, so a changed
 * spelling in the vocabulary shows up here. Five enumerations go through a shared helper, and the
 * verification strategies through a table and loop of their own. The later tests look at the
 * borders between the tables: a string shared by two enumerations has to read in both, while a
 * case name or a neighbour's string has to be refused. Lookups are tried directly through
 * fromRawValue, which gives no value for an unknown string, and through JSON decoding, which
 * reports an error kind.
 */
#include "KivoProtocol/operator/operator_vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

TEST(KivoOperatorVocabulary, EveryCaseRoundTripsThroughItsRawValue) {
  // The strings stand in the order in which the cases are declared, so a new case belongs at the
  // same position in its list here.
  expectRawValues<KivoOperatorSessionState>({"idle", "observing", "planning", "awaiting_approval", "paused", "acting",
                                             "verifying", "completed", "blocked", "failed", "cancelled"});
  expectRawValues<KivoOperatorTargetSource>({"tool_registry", "browser_dom", "browser_devtools", "accessibility",
                                             "vision", "coordinate_fallback", "app_state", "workspace_state"});
  expectRawValues<KivoOperatorApprovalPolicy>(
      {"not_required", "preview_only", "approve_every_step", "approve_per_session", "approve_per_app_or_site",
       "routine_auto_approve", "always_ask", "ask_every_step", "read_only_allowed", "approve_once_this_step",
       "approve_safe_similar_steps", "approve_this_session", "approve_this_app", "approve_this_site",
       "approve_this_routine", "never_allow", "revoked", "expired", "blocked_restricted_mode"});
  expectRawValues<KivoOperatorApprovalState>({"not_required", "pending", "approved", "denied", "expired"});
  expectRawValues<KivoOperatorVerificationState>({"pending", "passed", "failed", "skipped", "partial"});
}

// The two capitalised strategies defeat the generic near-miss check, so the strategy table is
// checked on its own, with the lower-case spellings as the near misses.
TEST(KivoOperatorVocabulary, VerificationStrategyWritesDomAndAxInCapitals) {
  using enum KivoOperatorVerificationStrategy;
  // Each row pairs a case with its string, in declaration order, because the loop below compares
  // the rows with allCases by index.
  const struct {
    KivoOperatorVerificationStrategy value;
    std::string_view raw;
  } table[] = {{dom, "DOM"},
               {accessibility, "AX"},
               {screenshotDiff, "screenshot_diff"},
               {vision, "vision"},
               {fileState, "file_state"},
               {appState, "app_state"},
               {commandResult, "command_result"},
               {userConfirmation, "user_confirmation"}};
  const auto cases = support::json::allCases<KivoOperatorVerificationStrategy>();
  // This has to be an ASSERT: if a case were added without a row, the loop would otherwise read
  // past the end of the table.
  ASSERT_EQ(cases.size(), std::size(table));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i], table[i].value);
    EXPECT_EQ(support::json::encode(table[i].value), quoted(table[i].raw));
    EXPECT_EQ(support::json::decode<KivoOperatorVerificationStrategy>(quoted(table[i].raw)), table[i].value);
  }
  // The refused strings cover different slips: wrong capitals ("dom", "Dom"), case names in place
  // of raw values ("accessibility", "screenshotDiff"), a trailing space that must not be trimmed,
  // and the empty string.
  for (const std::string_view refused : {"dom", "ax", "Dom", "accessibility", "AX ", "screenshotDiff", ""}) {
    EXPECT_FALSE(fromRawValue<KivoOperatorVerificationStrategy>(refused)) << refused;
    EXPECT_TRUE(decodeFailsWith<KivoOperatorVerificationStrategy>(quoted(refused), DecodingErrorKind::dataCorrupted));
  }
  // A JSON value that is no string fails with a different kind than an unknown string does: a
  // number is a type mismatch and null is a missing value. Callers that tell the kinds apart
  // depend on this.
  EXPECT_TRUE(decodeFailsWith<KivoOperatorVerificationStrategy>("1", DecodingErrorKind::typeMismatch));
  EXPECT_TRUE(decodeFailsWith<KivoOperatorVerificationStrategy>("null", DecodingErrorKind::valueNotFound));
}

TEST(KivoOperatorVocabulary, SharedRawValuesReadInEachTableAndCaseNamesDoNot) {
  EXPECT_EQ(fromRawValue<KivoOperatorTargetSource>("accessibility"), KivoOperatorTargetSource::accessibility);
  // The strategy has a case called accessibility, but its raw value is "AX", so the string that
  // names a target source is refused here.
  EXPECT_FALSE(fromRawValue<KivoOperatorVerificationStrategy>("accessibility"));
  EXPECT_EQ(fromRawValue<KivoOperatorApprovalPolicy>("expired"), KivoOperatorApprovalPolicy::expired);
  EXPECT_EQ(fromRawValue<KivoOperatorApprovalState>("expired"), KivoOperatorApprovalState::expired);
  EXPECT_EQ(fromRawValue<KivoOperatorSessionState>("failed"), KivoOperatorSessionState::failed);
  EXPECT_EQ(fromRawValue<KivoOperatorVerificationState>("failed"), KivoOperatorVerificationState::failed);
  EXPECT_EQ(fromRawValue<KivoOperatorApprovalPolicy>("not_required"), KivoOperatorApprovalPolicy::notRequired);
  EXPECT_EQ(fromRawValue<KivoOperatorApprovalState>("not_required"), KivoOperatorApprovalState::notRequired);
  EXPECT_EQ(fromRawValue<KivoOperatorTargetSource>("app_state"), KivoOperatorTargetSource::appState);
  // "app_state" is a raw value in both the target sources and the strategies, so the string alone
  // doesn't tell which enumeration it belongs to; the requested type decides.
  EXPECT_EQ(fromRawValue<KivoOperatorVerificationStrategy>("app_state"), KivoOperatorVerificationStrategy::appState);

  // A case name that differs from its raw value is no raw value.
  EXPECT_FALSE(fromRawValue<KivoOperatorSessionState>("awaitingApproval"));
  EXPECT_FALSE(fromRawValue<KivoOperatorTargetSource>("browserDOM"));
  EXPECT_FALSE(fromRawValue<KivoOperatorApprovalPolicy>("approveThisSession"));
  EXPECT_FALSE(fromRawValue<KivoOperatorApprovalState>("notRequired"));
  // A value from a neighbouring table is refused.
  EXPECT_FALSE(fromRawValue<KivoOperatorApprovalState>("approve_this_site"));
  EXPECT_FALSE(fromRawValue<KivoOperatorVerificationState>("approved"));
}

// What the autonomy records rely on: the third approval mode is their default, and a string
// outside a table is a data-corruption failure, never a fallback case.
TEST(KivoOperatorVocabulary, WhatTheAutonomyRecordsRelyOn) {
  // The index counts from zero in declaration order: notRequired is 0, previewOnly is 1 and
  // approveEveryStep is 2. Inserting or moving a case ahead of it breaks this check.
  EXPECT_EQ(support::json::allCases<KivoOperatorApprovalPolicy>()[2], KivoOperatorApprovalPolicy::approveEveryStep);
  EXPECT_EQ(support::json::rawValue(KivoOperatorApprovalPolicy::approveEveryStep), "approve_every_step");
  // One capital letter or one trailing space is enough to fail, since strings are neither folded
  // to lower case nor trimmed before the lookup.
  EXPECT_TRUE(decodeFailsWith<KivoOperatorTargetSource>(quoted("Accessibility"), DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(
      decodeFailsWith<KivoOperatorApprovalPolicy>(quoted("approve_every_step "), DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoOperatorVerificationState>(quoted("unknown"), DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoOperatorVerificationStrategy>(quoted("Ax"), DecodingErrorKind::dataCorrupted));
}

}  // namespace
}  // namespace kivo
