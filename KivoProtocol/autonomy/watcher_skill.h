// The assistant's standing observers (watchers) and the abilities it may use (skills), as the host
// application publishes their summaries. Both decode strictly: a watcher's initial values apply to
// construction only, never to a missing key.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyWatcherScope,
                         (build, "build"),
                         (repo, "repo"),
                         (model, "model"),
                         (workspace, "workspace"),
                         (permission, "permission"),
                         (action, "action"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyWatcherStatus,
                         (idle, "idle"),
                         (active, "active"),
                         (paused, "paused"),
                         (disabled, "disabled"),
                         (coolingDown, "cooling_down"));

// From the most reserved to the most active.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyWatcherMode,
                         (observeOnly, "observe_only"),
                         (suggestive, "suggestive"),
                         (approvalAwareAction, "approval_aware_action"));

// The same words as KivoAutonomyRiskLevel, but a type of its own.
SUPPORT_JSON_STRING_ENUM(KivoAutonomySkillSafetyClassification, (low, "low"), (medium, "medium"), (high, "high"));

struct KivoAutonomyWatcherSummary {
  std::string id;
  std::string title;
  KivoAutonomyWatcherScope scope{};
  KivoAutonomyWatcherStatus status{};
  std::string purpose{};
  std::vector<std::string> capabilityRequirements{};
  std::string strategy{};
  KivoAutonomyWatcherMode mode = KivoAutonomyWatcherMode::observeOnly;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> watching = std::nullopt;
  std::optional<support::Date> lastTriggeredAt = std::nullopt;
  std::optional<support::Date> cooldownEndsAt = std::nullopt;  // not tied to the status

  friend bool operator==(const KivoAutonomyWatcherSummary& a, const KivoAutonomyWatcherSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyWatcherSummary, (),
                      (id, title, scope, status, purpose, capabilityRequirements, strategy, mode, detail, watching,
                       lastTriggeredAt, cooldownEndsAt))
SUPPORT_JSON_DECLARE(KivoAutonomyWatcherSummary);

struct KivoAutonomySkillSummary {
  std::string id;
  std::string name;
  std::string version;
  std::string summary;
  std::string source;
  bool enabled = false;
  bool requiresApproval = false;
  KivoAutonomySkillSafetyClassification safetyClassification{};
  std::vector<KivoAutonomySurface> surfaces;  // in the order given, duplicates kept
  std::vector<std::string> allowedToolScopes;

  friend bool operator==(const KivoAutonomySkillSummary& a, const KivoAutonomySkillSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomySkillSummary, (),
                      (id, name, version, summary, source, enabled, requiresApproval, safetyClassification, surfaces,
                       allowedToolScopes))
SUPPORT_JSON_DECLARE(KivoAutonomySkillSummary);

}  // namespace kivo
