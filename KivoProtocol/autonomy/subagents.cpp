/*
 * Derives what a subagent's status card shows: retainedReport reduces the last report to text
 * worth keeping, and activityLabel uses its presence to tell an available result from standing by.
 */
#include "KivoProtocol/autonomy/subagents.h"

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyHandoffArtifact);
SUPPORT_JSON_DEFINE(KivoAutonomySubagentRoute);
SUPPORT_JSON_DEFINE(KivoAutonomySubagentSummary);

namespace {

// "Idle" compared without regard to letter case. No other scalar folds to these four letters.
bool isIdleWord(std::string_view text) {
  constexpr std::string_view idle = "idle";
  // Equal lengths keep the index below in range for both texts.
  if (text.size() != idle.size()) return false;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != idle[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> KivoAutonomySubagentSummary::retainedReport() const {
  if (!lastReport) return std::nullopt;
  // The trimmed view is copied into a new string on return, so the caller's result doesn't depend
  // on this summary.
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(*lastReport);
  if (trimmed.empty() || isIdleWord(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::string_view KivoAutonomySubagentSummary::activityLabel(bool isLive) const {
  // Tested first, so a saved card never reads "Running", even with isActive set.
  if (!isLive) return savedStatusLabel;
  if (isActive) return runningLabel;
  if (!retainedReport()) return standingByLabel;
  return resultAvailableLabel;
}

}  // namespace kivo
