/*
 * Pins the exact raw strings of the three receipt enumerations, in table order, and shows that
 * decoding goes by those strings rather than by the C++ case names.
 */
#include "KivoProtocol/receipts/tool_vocabulary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::fromRawValue;

TEST(KivoToolVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoToolExecutionMode>({"analysis", "action"});
  expectRawValues<KivoToolExecutionState>(
      {"idle", "waiting_on_you", "running", "needs_review", "completed", "blocked"});
  expectRawValues<KivoToolTouchedTargetKind>(
      {"file", "app", "site", "command", "workspace", "screen", "system", "other"});
}

TEST(KivoToolVocabulary, CaseNamesGiveNothing) {
  EXPECT_EQ(fromRawValue<KivoToolExecutionState>("waiting_on_you"), KivoToolExecutionState::waitingOnYou);
  // Each text is close to a real value: the first two are enumerator spellings, and "Action"
  // differs from "action" only in its capital.
  EXPECT_FALSE(fromRawValue<KivoToolExecutionState>("waitingOnYou"));
  EXPECT_FALSE(fromRawValue<KivoToolExecutionState>("needsReview"));
  EXPECT_FALSE(fromRawValue<KivoToolExecutionMode>("Action"));
}

}  // namespace
}  // namespace kivo
