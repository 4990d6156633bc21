// The closed vocabulary in which the host application and its companions describe an autonomous
// task: status, verification, approval, surface, workspace kind, evidence outcomes and the
// planner's estimates. Each value travels as exactly one raw string, matched case-sensitively.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyTaskStatus,
                         (queued, "queued"),
                         (understanding, "understanding"),
                         (planning, "planning"),
                         (ready, "ready"),
                         (running, "running"),
                         (recommendation, "recommendation"),
                         (awaitingApproval, "awaiting_approval"),
                         (verifying, "verifying"),
                         (partial, "partial"),
                         (blocked, "blocked"),
                         (recovering, "recovering"),
                         (completed, "completed"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// Every status short of the three terminal ones can be picked up again.
constexpr bool isResumable(KivoAutonomyTaskStatus status) {
  using enum KivoAutonomyTaskStatus;
  return status != completed && status != failed && status != cancelled;
}

// Work that is moving or waiting on someone right now; a recommendation and the settled or
// stuck states (partial onwards) are not.
constexpr bool isLiveWork(KivoAutonomyTaskStatus status) {
  using enum KivoAutonomyTaskStatus;
  switch (status) {
    case queued:
    case understanding:
    case planning:
    case ready:
    case running:
    case awaitingApproval:
    case verifying: return true;
    default: return false;
  }
}

SUPPORT_JSON_STRING_ENUM(KivoAutonomyVerificationState,
                         (pending, "pending"),
                         (success, "success"),
                         (retryableFailure, "retryable_failure"),
                         (hardFailure, "hard_failure"),
                         (skipped, "skipped"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomySurface,
                         (mac, "mac"),
                         (rarova, "rarova"),
                         (cli, "cli"),
                         (hub, "hub"),
                         (system, "system"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceKind, (launchpad, "launchpad"), (attached, "attached"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyApprovalState,
                         (notRequired, "not_required"),
                         (pending, "pending"),
                         (approved, "approved"),
                         (denied, "denied"),
                         (expired, "expired"));

SUPPORT_JSON_STRING_ENUM(KivoEvidenceExecutionStatus,
                         (notRun, "not_run"),
                         (running, "running"),
                         (succeeded, "succeeded"),
                         (partial, "partial"),
                         (failed, "failed"),
                         (blocked, "blocked"));

SUPPORT_JSON_STRING_ENUM(KivoEvidenceVerificationStatus,
                         (notRun, "not_run"),
                         (pending, "pending"),
                         (passed, "passed"),
                         (partial, "partial"),
                         (failed, "failed"),
                         (blocked, "blocked"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyOrchestrationMode, (off, "off"), (smart, "smart"), (strict, "strict"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyComplexityLevel,
                         (simple, "simple"),
                         (moderate, "moderate"),
                         (complex, "complex"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyRiskLevel, (low, "low"), (medium, "medium"), (high, "high"));

}  // namespace kivo
