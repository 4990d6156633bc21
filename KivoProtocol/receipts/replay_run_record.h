// The full record of one run the host application keeps: everything its summary holds plus the
// prompt, diagnostics, system profile, every tool call's receipt, the event timeline and the task
// capsule. Plain keyed JSON except its six lists, which read a missing or null key as empty and
// are always written. Two pure projections never fail: `summary`, the run as companions and
// work-receipt lists see it, and `derivedEvidenceSidecars`, one sidecar per tool artifact link.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/agent_trail.h"
#include "KivoProtocol/receipts/evidence_reference.h"
#include "KivoProtocol/receipts/replay_event.h"
#include "KivoProtocol/receipts/replay_records.h"
#include "KivoProtocol/receipts/replay_run_summary.h"
#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "KivoProtocol/receipts/tool_execution_receipt.h"
#include "KivoProtocol/tasks/task_capsule.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoReplayRunRecord {
  static constexpr std::string_view jsonDefaultedFields[] = {"approvalIDs",      "changedFiles", "commands",
                                                             "evidenceSidecars", "toolReceipts", "events"};
  static constexpr support::json::ReadingRules jsonRules{.defaulted = jsonDefaultedFields};

  // How many tool names and execution routes a summary lists, and how long each may be
  // (in characters).
  static constexpr std::size_t maxSummaryToolNames = 128;
  static constexpr std::size_t maxToolNameCharacters = 256;
  static constexpr std::size_t maxSummaryExecutionRoutes = 32;
  static constexpr std::size_t maxExecutionRouteCharacters = 128;

  std::string id;
  std::string title;
  KivoReplayRunMode mode = KivoReplayRunMode::chat;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> runtime = std::nullopt;
  std::optional<std::string> routeCapability = std::nullopt;
  std::optional<std::string> routeReason = std::nullopt;
  std::optional<bool> escalationOccurred = std::nullopt;
  std::optional<std::string> approvalState = std::nullopt;  // free text
  std::optional<std::string> approvalSource = std::nullopt;
  std::optional<std::string> systemProfile = std::nullopt;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> jobID = std::nullopt;
  std::optional<std::string> requestID = std::nullopt;
  std::vector<std::string> approvalIDs;
  support::Date startedAt;
  std::optional<support::Date> finishedAt = std::nullopt;
  std::optional<double> durationSeconds = std::nullopt;
  KivoReplayRunStatus status = KivoReplayRunStatus::running;
  std::optional<KivoReplayAuthorityState> authorityState = std::nullopt;
  std::string prompt;
  std::optional<std::string> finalResponseSummary = std::nullopt;
  std::optional<std::string> diagnosticsSummary = std::nullopt;
  std::optional<std::string> likelyFailureCause = std::nullopt;
  std::optional<KivoReplayFailureCategory> failureCategory = std::nullopt;
  std::optional<std::string> nextSuggestedAction = std::nullopt;
  std::optional<KivoReplayVerificationStatus> verificationStatus = std::nullopt;
  std::optional<KivoReplayVerificationStrength> verificationStrength = std::nullopt;
  std::optional<std::string> verificationNotes = std::nullopt;
  std::optional<std::string> continuationAnchorID = std::nullopt;
  std::optional<std::string> sourceReceiptID = std::nullopt;
  std::optional<std::string> sourceCapsuleID = std::nullopt;
  std::optional<KivoReplayProjectContext> projectContext = std::nullopt;
  std::optional<KivoAutonomyAgentTrail> agentTrail = std::nullopt;
  std::vector<KivoReplayChangedFile> changedFiles;
  std::vector<KivoReplayCommandSummary> commands;
  std::vector<KivoReplayEvidenceSidecar> evidenceSidecars;
  std::optional<KivoReceiptEvidenceReference> receiptEvidence = std::nullopt;
  std::optional<KivoReceiptVerifyEvidencePack> verifyEvidencePack = std::nullopt;
  std::vector<KivoToolExecutionReceipt> toolReceipts;
  std::vector<KivoReplayEvent> events;  // the timeline, in order
  std::optional<KivoTaskCapsule> capsule = std::nullopt;
  std::optional<std::string> resolvedByRunID = std::nullopt;

  // One sidecar per artifact link of every tool receipt, in receipt then link order, identified
  // "tool:<receipt id>:<link id>".
  std::vector<KivoReplayEvidenceSidecar> derivedEvidenceSidecars() const;

  // The run as companions see it; computed anew on every call.
  KivoReplayRunSummary summary() const;

  friend bool operator==(const KivoReplayRunRecord& a, const KivoReplayRunRecord& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReplayRunRecord, (),
                      (id, title, mode, model, provider, runtime, routeCapability, routeReason, escalationOccurred,
                       approvalState, approvalSource, systemProfile, taskID, jobID, requestID, approvalIDs, startedAt,
                       finishedAt, durationSeconds, status, authorityState, prompt, finalResponseSummary,
                       diagnosticsSummary, likelyFailureCause, failureCategory, nextSuggestedAction, verificationStatus,
                       verificationStrength, verificationNotes, continuationAnchorID, sourceReceiptID, sourceCapsuleID,
                       projectContext, agentTrail, changedFiles, commands, evidenceSidecars, receiptEvidence,
                       verifyEvidencePack, toolReceipts, events, capsule, resolvedByRunID))
SUPPORT_JSON_DECLARE(KivoReplayRunRecord);

}  // namespace kivo
