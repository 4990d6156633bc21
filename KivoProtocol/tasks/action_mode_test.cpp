/*
 * Checks the action modes in two parts: a table pins each mode's raw string, canonical mode, title
 * and JSON form, and a second test pins which modes are offered and in what order.
 */
#include "KivoProtocol/tasks/action_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/json/codec.h"

namespace kivo {
namespace {

TEST(KivoActionModeValues, RawValuesCanonicalFormAndTitles) {
  struct Case {
    KivoActionMode mode;
    std::string_view raw;
    KivoActionMode canonical;
    std::string_view title;
  };
  // Each mode has a row, and a new mode is not checked until it gets one. Only in the guided row
  // do the mode and its canonical mode differ.
  const Case cases[] = {
      {KivoActionMode::safe, "safe", KivoActionMode::safe, "Safe Mode"},
      {KivoActionMode::guided, "guided", KivoActionMode::safe, "Safe Mode"},
      {KivoActionMode::autoReview, "auto_review", KivoActionMode::autoReview, "Auto-review"},
      {KivoActionMode::expandedTools, "expanded_tools", KivoActionMode::expandedTools, "Expanded Tools"},
      {KivoActionMode::custom, "custom", KivoActionMode::custom, "Custom Safety"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support::json::rawValue(c.mode), c.raw);
    EXPECT_EQ(support::json::fromRawValue<KivoActionMode>(c.raw), c.mode);
    EXPECT_EQ(canonicalMode(c.mode), c.canonical) << c.raw;
    EXPECT_EQ(userFacingTitle(c.mode), c.title) << c.raw;
    // Encoding does not apply canonicalMode: guided is written back as "guided", not as "safe".
    EXPECT_EQ(support::json::encode(c.mode), "\"" + std::string(c.raw) + "\"");
  }
  EXPECT_EQ(userFacingSummary(KivoActionMode::guided), userFacingSummary(KivoActionMode::safe));
  // An enumerator's name is not its raw string, and letter case counts.
  EXPECT_FALSE(support::json::fromRawValue<KivoActionMode>("autoReview"));
  EXPECT_FALSE(support::json::fromRawValue<KivoActionMode>("Safe"));
  EXPECT_THROW(support::json::decode<KivoActionMode>("\"turbo\""), support::json::DecodingError);
}

TEST(KivoActionModeValues, SelectableModesLeaveOutGuided) {
  const auto modes = userSelectableModes();
  const KivoActionMode expected[] = {KivoActionMode::safe, KivoActionMode::autoReview, KivoActionMode::expandedTools,
                                     KivoActionMode::custom};
  // The size is asserted first because the loop uses it to index `expected`.
  ASSERT_EQ(modes.size(), 4u);
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modes[i], expected[i]);
  EXPECT_EQ(allActionModes(), modes);
}

}  // namespace
}  // namespace kivo
