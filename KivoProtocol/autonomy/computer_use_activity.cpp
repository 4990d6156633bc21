/*
 * Maps a spotlight's zone name to its display label by searching a small fixed table, and holds
 * the JSON definitions of the four activity records that the header declares.
 */
#include "KivoProtocol/autonomy/computer_use_activity.h"

#include <array>
#include <string_view>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"

namespace kivo {

std::string KivoAutonomyComputerUseSpotlight::intentZoneDisplayLabel() const {
  // Names here must be in lower case and without outer blanks, because the zone is normalised that
  // way before the exact comparison; an entry with a capital letter would never match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kZones = {{
      {"off-stage", "Resting"},
      {"context-zone", "Context"},
      {"reading-zone", "Reading"},
      {"target-zone", "Target"},
      {"input-zone", "Input"},
      {"handoff-zone", "Handoff"},
      {"approval-zone", "Needs approval"},
      {"receipt-zone", "Receipt"},
      {"blocked-safe-zone", "Blocked"},
  }};
  const std::string zone = support::text::lowercased(support::text::trimWhitespaceAndNewlines(intentZone));
  for (const auto& [name, label] : kZones) {
    if (zone == name) return std::string(label);
  }
  return "Activity";
}

SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseSpotlight);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseCheckpoint);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseTraversalSession);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseCurrentAction);

}  // namespace kivo
