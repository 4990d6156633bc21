// The moving parts of computer use: the spotlight shown to the user, the checkpoints it records,
// its guided traversals of an app or page and the action under way. Plain keyed JSON with no
// defaults; apart from the spotlight's zone label nothing here interprets a field.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/computer_use_target.h"
#include "KivoProtocol/autonomy/desktop_cursor_point.h"
#include "KivoProtocol/operator/operator_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyComputerUseCheckpointKind,
                         (observation, "observation"),
                         (action, "action"),
                         (verification, "verification"),
                         (blocked, "blocked"),
                         (tabVisited, "tab_visited"),
                         (panelOpened, "panel_opened"),
                         (scrollRegionTraversed, "scroll_region_traversed"),
                         (controlExercised, "control_exercised"),
                         (blockerEncountered, "blocker_encountered"),
                         (proofCaptured, "proof_captured"));

// Also the status of replay frames and proof items.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyComputerUseCheckpointStatus,
                         (ready, "ready"),
                         (succeeded, "succeeded"),
                         (failed, "failed"));

// The two-word raw values keep the camel case of the case names ("doubleClick").
SUPPORT_JSON_STRING_ENUM(KivoAutonomyComputerUseActionKind,
                         (observe, "observe"),
                         (move, "move"),
                         (click, "click"),
                         (doubleClick, "doubleClick"),
                         (rightClick, "rightClick"),
                         (drag, "drag"),
                         (scroll, "scroll"),
                         (type, "type"),
                         (key, "key"),
                         (app, "app"),
                         (workspace, "workspace"),
                         (blocked, "blocked"));

struct KivoAutonomyComputerUseSpotlight {
  std::string id;
  std::string title;
  std::string detail;
  std::string intentZone;  // a zone name; see intentZoneDisplayLabel
  std::optional<std::string> target = std::nullopt;
  std::string actionLabel;
  KivoAutonomyRiskLevel risk = KivoAutonomyRiskLevel::low;
  std::string approvalSummary;
  std::string proofSummary;
  std::string recoverySummary;
  std::string kivoBehaviorHint;
  support::Date createdAt;

  // The zone's label for display: the zone trimmed of white space and line breaks and lower-cased,
  // looked up among the nine known zones ("target-zone" gives "Target"); "Activity" for anything
  // else, an empty zone or one with blanks or underscores for its hyphens included. Never fails.
  std::string intentZoneDisplayLabel() const;

  friend bool operator==(const KivoAutonomyComputerUseSpotlight& a, const KivoAutonomyComputerUseSpotlight& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseSpotlight, (),
                      (id, title, detail, intentZone, target, actionLabel, risk, approvalSummary, proofSummary,
                       recoverySummary, kivoBehaviorHint, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseSpotlight);

struct KivoAutonomyComputerUseCheckpoint {
  std::string id;
  KivoAutonomyComputerUseCheckpointKind kind = KivoAutonomyComputerUseCheckpointKind::observation;
  std::string title;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> capabilityId = std::nullopt;
  std::optional<std::string> toolId = std::nullopt;
  std::optional<std::string> target = std::nullopt;
  std::optional<KivoAutonomyComputerUseResolvedTarget> resolvedTarget = std::nullopt;
  std::optional<KivoOperatorApprovalPolicy> approvalPolicy = std::nullopt;
  std::optional<KivoOperatorVerificationStrategy> verificationStrategy = std::nullopt;
  std::optional<KivoOperatorVerificationState> verificationState = std::nullopt;
  KivoAutonomyComputerUseCheckpointStatus status = KivoAutonomyComputerUseCheckpointStatus::ready;
  std::optional<std::string> verificationSummary = std::nullopt;
  support::Date createdAt;

  friend bool operator==(const KivoAutonomyComputerUseCheckpoint& a, const KivoAutonomyComputerUseCheckpoint& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseCheckpoint, (),
                      (id, kind, title, detail, capabilityId, toolId, target, resolvedTarget, approvalPolicy,
                       verificationStrategy, verificationState, status, verificationSummary, createdAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseCheckpoint);

// `checkpointCount` is not compared with any list, nor `completedAt` with `startedAt`.
struct KivoAutonomyComputerUseTraversalSession {
  std::string id;
  std::string title;
  std::optional<std::string> detail = std::nullopt;
  std::vector<std::string> visitedSurfaces;
  std::vector<std::string> exercisedControls;
  std::vector<std::string> blockers;
  std::optional<std::string> proofSummary = std::nullopt;
  std::int64_t checkpointCount = 0;
  support::Date startedAt;
  std::optional<support::Date> completedAt = std::nullopt;

  friend bool operator==(const KivoAutonomyComputerUseTraversalSession& a,
                         const KivoAutonomyComputerUseTraversalSession& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseTraversalSession, (),
                      (id, title, detail, visitedSurfaces, exercisedControls, blockers, proofSummary, checkpointCount,
                       startedAt, completedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseTraversalSession);

// A drag may lack its points; nothing ties the kind to the points it carries.
struct KivoAutonomyComputerUseCurrentAction {
  KivoAutonomyComputerUseActionKind kind = KivoAutonomyComputerUseActionKind::observe;
  std::string label;
  std::string summary;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> toolId = std::nullopt;
  std::optional<std::string> target = std::nullopt;
  std::optional<KivoDesktopCursorPoint> screenPoint = std::nullopt;
  std::optional<KivoDesktopCursorPoint> dragStartPoint = std::nullopt;
  std::optional<KivoDesktopCursorPoint> dragEndPoint = std::nullopt;
  std::optional<KivoAutonomyComputerUseResolvedTarget> resolvedTarget = std::nullopt;
  std::optional<KivoOperatorApprovalPolicy> approvalPolicy = std::nullopt;
  std::optional<std::string> approvalReason = std::nullopt;
  std::optional<KivoOperatorVerificationStrategy> verificationStrategy = std::nullopt;
  std::optional<KivoOperatorVerificationState> verificationState = std::nullopt;
  KivoAutonomyComputerUseCheckpointStatus status = KivoAutonomyComputerUseCheckpointStatus::ready;
  support::Date updatedAt;

  friend bool operator==(const KivoAutonomyComputerUseCurrentAction& a, const KivoAutonomyComputerUseCurrentAction& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseCurrentAction, (),
                      (kind, label, summary, detail, toolId, target, screenPoint, dragStartPoint, dragEndPoint,
                       resolvedTarget, approvalPolicy, approvalReason, verificationStrategy, verificationState, status,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseCurrentAction);

}  // namespace kivo
