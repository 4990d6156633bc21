// The authorization mode a user chooses: how much the assistant may do before it asks. Coded in
// JSON as its raw string; any other string fails to decode. "guided" is an older name that is
// still read wherever a mode is read and then behaves exactly as "safe" (its canonical mode).
//
//   KivoActionMode mode = canonicalMode(stored);   // guided -> safe
//   std::string_view title = userFacingTitle(mode);
#pragma once

#include <array>
#include <string_view>

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoActionMode,
                         (safe, "safe"),
                         (guided, "guided"),
                         (autoReview, "auto_review"),
                         (expandedTools, "expanded_tools"),
                         (custom, "custom"));

// `guided` becomes `safe`; every other mode is itself.
constexpr KivoActionMode canonicalMode(KivoActionMode mode) {
  return mode == KivoActionMode::guided ? KivoActionMode::safe : mode;
}

// safe and guided are restrictive; the other three are permissive.
constexpr bool isRestrictive(KivoActionMode mode) { return canonicalMode(mode) == KivoActionMode::safe; }

// The modes a user can pick, in the order they are offered; also the mode's list of all cases
// (the legacy `guided` is in neither).
constexpr std::array<KivoActionMode, 4> userSelectableModes() {
  return {KivoActionMode::safe, KivoActionMode::autoReview, KivoActionMode::expandedTools, KivoActionMode::custom};
}
constexpr std::array<KivoActionMode, 4> allActionModes() { return userSelectableModes(); }

std::string_view userFacingTitle(KivoActionMode mode);
std::string_view userFacingSummary(KivoActionMode mode);

}  // namespace kivo
