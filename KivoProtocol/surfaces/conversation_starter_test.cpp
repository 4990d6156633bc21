/*
 * Pins the raw values and their order, then checks sample texts and that every prompt ends with a
 * colon and a space, ready for the user's words.
 */
#include "KivoProtocol/surfaces/conversation_starter.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

namespace starters = KivoConversationStarters;
using S = KivoConversationStarter;

TEST(KivoConversationStarter, FourStartersInOrder) {
  testing::expectRawValues<S>({"draft", "explain", "compare", "plan"});
  // Raw values match by exact case, and an empty string is no starter.
  EXPECT_FALSE(support::json::fromRawValue<S>("Draft"));
  EXPECT_FALSE(support::json::fromRawValue<S>(""));
  for (const S s : support::json::allCases<S>()) {
    EXPECT_EQ(starters::id(s), support::json::rawValue(s));
    EXPECT_TRUE(starters::prompt(s).ends_with(": ")) << starters::id(s);
  }
  // This prompt is joined from two adjacent literals, 101 and 16 characters long, so a space lost
  // at the seam would change the total.
  EXPECT_EQ(starters::prompt(S::compare).size(), 117u);
  EXPECT_EQ(starters::title(S::explain), "Explain something");
  EXPECT_EQ(starters::detail(S::explain), "A topic or a term you're learning.");
  EXPECT_EQ(starters::icon(S::plan), "list.bullet.clipboard");
  EXPECT_EQ(starters::prompt(S::draft), "Draft something for this audience and purpose: ");
}

}  // namespace
}  // namespace kivo
