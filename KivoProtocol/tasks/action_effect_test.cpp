/*
 * Pins the raw string and position of every effect, and checks reading a raw string back to its
 * case.
 */
#include "KivoProtocol/tasks/action_effect.h"

#include <gtest/gtest.h>

#include <iterator>

namespace kivo {
namespace {

TEST(KivoActionEffectValues, RawValuesInCaseOrderAndExactMatching) {
  const auto cases = support::json::allCases<KivoActionEffect>();
  const std::string_view expected[] = {
      "observe",     "open_or_navigate", "local_reversible_change", "local_irreversible_change", "external_commitment",
      "destructive", "sensitive"};
  // Stops the test on a size mismatch, since the loop would otherwise index past the end of
  // `expected`.
  ASSERT_EQ(cases.size(), std::size(expected));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
    EXPECT_EQ(support::json::fromRawValue<KivoActionEffect>(expected[i]), cases[i]);
  }
  // Neither the C++ case name nor different capitals match.
  EXPECT_FALSE(support::json::fromRawValue<KivoActionEffect>("openOrNavigate"));
  EXPECT_FALSE(support::json::fromRawValue<KivoActionEffect>("Observe"));
}

}  // namespace
}  // namespace kivo
