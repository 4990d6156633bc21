// The heartbeat as the host application reports it: the scheduled pulses, their runs and findings,
// and the one decision made here, whether the last run's finding is worth showing now as a nudge.
// Nudge selection reads no clock: the caller passes the current time.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyHeartbeatOutcome, (quiet, "quiet"), (observe, "observe"), (suggest, "suggest"));

struct KivoAutonomyHeartbeatPulse {
  std::string id;
  std::string title;
  std::string scope;
  std::int64_t cadenceMinutes = 1;  // minutes between runs; a decoded pulse keeps what it was sent
  std::optional<std::string> quietHours = std::nullopt;
  bool enabled = false;

  // Builds a pulse whose cadence is at least one minute.
  static KivoAutonomyHeartbeatPulse make(std::string id, std::string title, std::string scope,
                                         std::int64_t cadenceMinutes, std::optional<std::string> quietHours,
                                         bool enabled);

  friend bool operator==(const KivoAutonomyHeartbeatPulse& a, const KivoAutonomyHeartbeatPulse& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHeartbeatPulse, (), (id, title, scope, cadenceMinutes, quietHours, enabled))
SUPPORT_JSON_DECLARE(KivoAutonomyHeartbeatPulse);

struct KivoAutonomyHeartbeatFinding {
  std::string id;
  std::string source;
  std::string title;
  std::string evidence;
  std::string dedupeKey;
  support::Date freshAt;
  std::optional<support::Date> cooldownUntil = std::nullopt;

  friend bool operator==(const KivoAutonomyHeartbeatFinding& a, const KivoAutonomyHeartbeatFinding& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHeartbeatFinding, (),
                      (id, source, title, evidence, dedupeKey, freshAt, cooldownUntil))
SUPPORT_JSON_DECLARE(KivoAutonomyHeartbeatFinding);

struct KivoAutonomyHeartbeatRun {
  std::string id;
  std::string pulseID;
  std::optional<std::string> workspaceID = std::nullopt;
  std::optional<support::Date> workspaceGeneration = std::nullopt;  // the workspace binding the run looked at
  KivoAutonomyHeartbeatOutcome outcome = KivoAutonomyHeartbeatOutcome::quiet;
  std::string summary;
  std::optional<KivoAutonomyHeartbeatFinding> finding = std::nullopt;
  support::Date startedAt;
  support::Date finishedAt;

  friend bool operator==(const KivoAutonomyHeartbeatRun& a, const KivoAutonomyHeartbeatRun& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHeartbeatRun, (),
                      (id, pulseID, workspaceID, workspaceGeneration, outcome, summary, finding, startedAt, finishedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyHeartbeatRun);

// A finding worth showing now; it has no JSON form.
struct KivoAutonomyHeartbeatNudge {
  KivoAutonomyHeartbeatOutcome outcome = KivoAutonomyHeartbeatOutcome::observe;  // never quiet
  std::string title;
  std::string evidence;
  std::string source;
  support::Date freshAt;

  friend bool operator==(const KivoAutonomyHeartbeatNudge& a, const KivoAutonomyHeartbeatNudge& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHeartbeatNudge, (), (outcome, title, evidence, source, freshAt))

struct KivoAutonomyHeartbeatState {
  std::vector<KivoAutonomyHeartbeatPulse> pulses;
  std::optional<KivoAutonomyHeartbeatRun> lastRun = std::nullopt;
  std::vector<KivoAutonomyHeartbeatRun> recentRuns;
  std::vector<KivoAutonomyHeartbeatFinding> findings;
  std::string headline;
  support::Date updatedAt;

  static constexpr const char* quietHeadline = "Heartbeat is quiet.";
  // No pulses, runs or findings, the quiet headline, updated at `now`.
  static KivoAutonomyHeartbeatState quiet(support::Date now);

  // The last run's finding as a nudge, without the source, workspace and time checks.
  std::optional<KivoAutonomyHeartbeatNudge> nowNudge() const;
  // The nudge to show at `at`: only from a live source, for the caller's workspace and binding
  // generation, and while the finding is at most one pulse window old (cadence × 2 minutes,
  // capped at two hours) and at most 60 s in the future.
  std::optional<KivoAutonomyHeartbeatNudge> nowNudge(support::Date at, bool sourceIsLive,
                                                     const std::optional<std::string>& workspaceID,
                                                     const std::optional<support::Date>& workspaceGeneration) const;

  friend bool operator==(const KivoAutonomyHeartbeatState& a, const KivoAutonomyHeartbeatState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyHeartbeatState, (), (pulses, lastRun, recentRuns, findings, headline, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyHeartbeatState);

}  // namespace kivo
