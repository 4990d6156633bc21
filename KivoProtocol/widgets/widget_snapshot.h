// The desktop widget's snapshot: the companion's status as the host application stores it in the
// app-group defaults under `widgetSnapshotKey`, UTF-8 JSON held as data. Nine keys are required;
// the six others read a missing key or a null as "" or 0. Any wrong type rejects the whole value.
// The two fixed snapshots stand in when nothing usable is stored, or while the widget loads.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

inline constexpr std::string_view widgetSnapshotKey = "kivo_widget_snapshot_v1";

struct KivoWidgetSnapshot {
  support::Date updatedAt;
  std::string state;
  std::int64_t heartbeatPercent = 0;
  std::string heartbeatLabel;
  bool screenWatchEnabled = false;
  std::string screenWatchSummary;
  std::string bubbleText;
  bool isThinking = false;
  bool isListening = false;
  std::string activeMission;
  std::string nextAction;
  std::int64_t pendingApprovalCount = 0;
  std::string latestProof;
  std::string focusState;
  std::string calendarNudge;

  // Shown while the widget loads; its `updatedAt` is the moment of the first use in the process.
  static const KivoWidgetSnapshot& loadingSnapshot();
  // Shown when nothing usable is stored; dated 0001-01-01T00:00:00Z.
  static const KivoWidgetSnapshot& offlineSnapshot();

  friend bool operator==(const KivoWidgetSnapshot&, const KivoWidgetSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWidgetSnapshot, (),
                      (updatedAt, state, heartbeatPercent, heartbeatLabel, screenWatchEnabled, screenWatchSummary,
                       bubbleText, isThinking, isListening, activeMission, nextAction, pendingApprovalCount,
                       latestProof, focusState, calendarNudge))
SUPPORT_JSON_DECLARE(KivoWidgetSnapshot);

// 0001-01-01T00:00:00Z in the proleptic Gregorian calendar, as seconds since 2001.
inline constexpr double distantPastSinceReferenceDate = -63113904000.0;

// The stored form: all fifteen keys in field order, the date as seconds since 2001.
std::string encodeWidgetSnapshot(const KivoWidgetSnapshot& snapshot);
// Nothing for bytes that are not a valid stored form.
std::optional<KivoWidgetSnapshot> decodeWidgetSnapshot(std::string_view json);

}  // namespace kivo
