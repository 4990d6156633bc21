// The durable record of one autonomous task (what was asked, planned, done and touched, which
// models worked on it, what reviewers and verifiers found, how to roll it back, how far it got)
// and the check of whether it may be picked up again. `evaluateContinuation` compares the capsule
// with the host's present situation and answers ready, needs approval or blocked, with its
// reasons in words; it is a pure function and never throws. Plain keyed JSON form: the eight
// optional fields may be missing or null; every other key is required, lists included; unknown
// keys are ignored; `schemaVersion` is stored as read, whatever its value.
//
// Texts compare under canonical equivalence. The path, tool and model lists of the reasons are
// sets under that equivalence, keep the first spelling met, and are sorted by code points of
// their NFC forms.
//
//   const KivoTaskContinuationEvaluation verdict = capsule.evaluateContinuation(context);
//   if (verdict.disposition == KivoTaskContinuationDisposition::ready) resume(capsule);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/model_selection.h"
#include "KivoProtocol/tasks/advisor_finding.h"
#include "KivoProtocol/tasks/specialist_assignment.h"
#include "KivoProtocol/tasks/task_handoff.h"
#include "KivoProtocol/tasks/task_lifecycle.h"
#include "KivoProtocol/tasks/task_rollback_operation.h"
#include "KivoProtocol/tasks/task_verification.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoTaskCapsuleOutcome,
                         (active, "active"),
                         (verifiedSuccess, "verified_success"),
                         (claimedSuccess, "claimed_success"),
                         (partial, "partial"),
                         (blocked, "blocked"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// Only active, partial and blocked capsules may be continued.
constexpr bool isContinuable(KivoTaskCapsuleOutcome outcome) {
  using enum KivoTaskCapsuleOutcome;
  return outcome == active || outcome == partial || outcome == blocked;
}

SUPPORT_JSON_STRING_ENUM(KivoTaskContinuationDisposition,
                         (ready, "ready"),
                         (needsApproval, "needs_approval"),
                         (blocked, "blocked"));

struct KivoTaskContinuationEvaluation {
  KivoTaskContinuationDisposition disposition = KivoTaskContinuationDisposition::blocked;
  std::vector<std::string> reasons;  // in the order they were found

  friend bool operator==(const KivoTaskContinuationEvaluation& a, const KivoTaskContinuationEvaluation& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskContinuationEvaluation, (), (disposition, reasons))
SUPPORT_JSON_DECLARE(KivoTaskContinuationEvaluation);

// The host's present situation; built by the caller, never coded.
struct KivoTaskContinuationContext {
  std::optional<std::string> currentWorkspaceRevision;  // absent when unknown
  std::set<std::string> availablePaths;
  std::set<std::string> availableToolIDs;               // empty: the tool check is skipped
  std::set<std::string> availableModelIDs;              // empty: the model check is skipped
  std::optional<std::string> configurationFingerprint;  // absent when unknown
  bool approvalsStillValid = false;
  bool externalEffectsRequireApproval = false;
};

struct KivoTaskCapsule {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::string id;
  std::int64_t schemaVersion = currentSchemaVersion;
  std::optional<std::string> taskID;
  std::optional<std::string> parentTaskID;
  std::vector<std::string> childTaskIDs;
  std::string originalIntent;
  std::string normalizedGoal;
  std::vector<std::string> constraints;
  std::vector<std::string> plan;
  std::vector<std::string> actions;
  // "tool:rest" names the tool that produced the receipt.
  std::vector<std::string> toolReceiptIDs;
  std::vector<std::string> filesInspected;
  std::vector<std::string> filesChanged;
  std::vector<std::string> commands;
  std::vector<KivoTaskTransitionEvent> transitions;  // in the order they happened
  std::vector<KivoAutonomyModelSelection> modelRoutes;
  std::vector<KivoAdvisorFinding> advisorFindings;
  std::vector<KivoTaskVerificationRequirement> verificationRequirements;
  std::vector<std::string> verificationResults;
  std::optional<std::vector<KivoTaskVerificationResult>> structuredVerificationResults;
  std::vector<KivoSpecialistAssignment> specialistAssignments;
  std::optional<KivoTaskHandoff> handoff;
  std::vector<std::string> memoriesUsed;
  std::vector<KivoTaskRollbackOperation> rollbackOperations;
  std::optional<std::string> approvalState;
  std::optional<std::string> workspaceRevision;
  std::optional<std::string> configurationFingerprint;
  KivoTaskCapsuleOutcome outcome = KivoTaskCapsuleOutcome::active;
  std::optional<double> confidence;
  support::Date createdAt;
  support::Date updatedAt;

  // Open findings of severity blocker, in their order in `advisorFindings`.
  std::vector<KivoAdvisorFinding> unresolvedBlockers() const;

  // True when the outcome is continuable, approvals still hold, the tools are available and the
  // workspace revisions agree (a revision unknown on either side agrees).
  bool revalidatedForContinuation(const std::optional<std::string>& currentWorkspaceRevision, bool approvalsStillValid,
                                  bool toolsAvailable) const;

  // The verdict against `context`. Neither check looks at open blockers, the approval state or
  // the recorded phases; a caller that needs them asks for them separately.
  KivoTaskContinuationEvaluation evaluateContinuation(const KivoTaskContinuationContext& context) const;

  friend bool operator==(const KivoTaskCapsule& a, const KivoTaskCapsule& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskCapsule, (),
                      (id, schemaVersion, taskID, parentTaskID, childTaskIDs, originalIntent, normalizedGoal,
                       constraints, plan, actions, toolReceiptIDs, filesInspected, filesChanged, commands, transitions,
                       modelRoutes, advisorFindings, verificationRequirements, verificationResults,
                       structuredVerificationResults, specialistAssignments, handoff, memoriesUsed, rollbackOperations,
                       approvalState, workspaceRevision, configurationFingerprint, outcome, confidence, createdAt,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoTaskCapsule);

// The tool a receipt identifier names: the text before the first ":" that follows a non-empty
// first piece, once leading ":" are skipped, when something follows that ":"; otherwise none.
// "shell:1" and "::shell:1" name "shell"; "read" and "git:" name none.
std::optional<std::string> toolNamedByReceiptID(std::string_view receiptID);

}  // namespace kivo
