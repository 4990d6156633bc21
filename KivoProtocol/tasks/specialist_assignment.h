// One sub-task delegated to a specialist model: its role, objective, the paths it may touch,
// the model that runs it and its progress. Plain keyed JSON form: `rootTaskID`, `childTaskID`,
// `depth`, `modelRoute` and `contribution` may be missing or null; every other key is required;
// unknown keys are ignored; an unknown role or state fails the decode.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/model_selection.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoSpecialistRole,
                         (general, "general"),
                         (reviewer, "reviewer"),
                         (architecture, "architecture"),
                         (platform, "platform"),
                         (ui, "ui"),
                         (test, "test"),
                         (security, "security"),
                         (performance, "performance"),
                         (documentation, "documentation"),
                         (windowsParity, "windows_parity"));

SUPPORT_JSON_STRING_ENUM(KivoSpecialistAssignmentState,
                         (queued, "queued"),
                         (running, "running"),
                         (awaitingApproval, "awaiting_approval"),
                         (completed, "completed"),
                         (blocked, "blocked"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

struct KivoSpecialistAssignment {
  std::string id;
  std::string parentTaskID;
  std::optional<std::string> rootTaskID;
  std::optional<std::string> childTaskID;
  KivoSpecialistRole role = KivoSpecialistRole::general;
  std::string objective;
  std::vector<std::string> allowedPaths;
  bool readOnly = false;
  std::optional<std::int64_t> depth;  // nesting depth of the delegation
  std::optional<KivoAutonomyModelSelection> modelRoute;
  KivoSpecialistAssignmentState state = KivoSpecialistAssignmentState::queued;
  std::optional<std::string> contribution;
  support::Date createdAt;
  support::Date updatedAt;

  friend bool operator==(const KivoSpecialistAssignment& a, const KivoSpecialistAssignment& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoSpecialistAssignment, (),
                      (id, parentTaskID, rootTaskID, childTaskID, role, objective, allowedPaths, readOnly, depth,
                       modelRoute, state, contribution, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoSpecialistAssignment);

}  // namespace kivo
