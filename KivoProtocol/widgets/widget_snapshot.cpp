/*
 * Turns widget snapshots into JSON text and back, and supplies the two built-in ones. Encoding and
 * decoding both go through the shared JSON codec, which takes its leniency for this type from the
 * reading rules below. The built-in snapshots are function-local constants, so callers share one
 * object of each for the life of the process.
 */
#include "KivoProtocol/widgets/widget_snapshot.h"

#include <array>

#include "Support/json/codec.h"

namespace kivo {
namespace {

// A member initializer alone does not make a key optional: heartbeatPercent also starts at 0 but
// is not listed, so it stays required.
constexpr std::array<std::string_view, 6> kDefaulted = {"activeMission", "nextAction", "pendingApprovalCount",
                                                        "latestProof",   "focusState", "calendarNudge"};

}  // namespace

// The pointer is never read; its type alone ties these rules to the snapshot.
constexpr support::json::ReadingRules jsonReadingRules(const KivoWidgetSnapshot*) {
  return {.explicitNull = support::json::ExplicitNull::useDefault, .defaulted = kDefaulted};
}

SUPPORT_JSON_DEFINE(KivoWidgetSnapshot);

const KivoWidgetSnapshot& KivoWidgetSnapshot::loadingSnapshot() {
  // Built on the first call only, so the clock is read once.
  static const KivoWidgetSnapshot snapshot{
      .updatedAt = support::Date::now(),
      .state = "idle",
      .heartbeatPercent = 0,
      .heartbeatLabel = "\u2013",
      .screenWatchEnabled = false,
      .screenWatchSummary = "",
      .bubbleText = "loading\u2026",
      .isThinking = false,
      .isListening = false,
      .activeMission = "Loading mission",
      .nextAction = "Open Korvane",
      .pendingApprovalCount = 0,
      .latestProof = "Proof appears after Work finishes",
      .focusState = "",
      .calendarNudge = "",
  };
  return snapshot;
}

const KivoWidgetSnapshot& KivoWidgetSnapshot::offlineSnapshot() {
  static const KivoWidgetSnapshot snapshot{
      .updatedAt = support::Date::fromTimeIntervalSinceReferenceDate(distantPastSinceReferenceDate),
      .state = "offline",
      .heartbeatPercent = 0,
      .heartbeatLabel = "offline",
      .screenWatchEnabled = false,
      .screenWatchSummary = "",
      .bubbleText = "open Korvane to get started.",
      .isThinking = false,
      .isListening = false,
      .activeMission = "Korvane offline",
      .nextAction = "Open Korvane",
      .pendingApprovalCount = 0,
      .latestProof = "No proof yet",
      .focusState = "",
      .calendarNudge = "",
  };
  return snapshot;
}

std::string encodeWidgetSnapshot(const KivoWidgetSnapshot& snapshot) { return support::json::encode(snapshot); }

std::optional<KivoWidgetSnapshot> decodeWidgetSnapshot(std::string_view json) {
  // Only decoding errors become an empty result; other exceptions, such as a failed allocation,
  // reach the caller.
  try {
    return support::json::decode<KivoWidgetSnapshot>(json);
  } catch (const support::json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace kivo
