// One run of the assistant as companions, work-receipt lists and result reviews see it: what kind
// of run it was, how it ended, how well it was verified, what it touched and where to continue.
// A plain value: plain keyed JSON (eight required keys, absent optional lists stay apart from
// empty ones), equality over every field with texts under canonical equivalence, and two
// questions it answers about itself. It checks and derives nothing when built or decoded.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/agent_trail.h"
#include "KivoProtocol/receipts/evidence_reference.h"
#include "KivoProtocol/receipts/replay_event.h"
#include "KivoProtocol/receipts/replay_records.h"
#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoReplayRunSummary {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoReplayRunSummary);

  std::string id;  // the identity of a work receipt
  std::string title;
  KivoReplayRunMode mode = KivoReplayRunMode::chat;
  KivoReplayRunStatus status = KivoReplayRunStatus::running;
  std::optional<KivoReplayAuthorityState> authorityState = std::nullopt;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> jobID = std::nullopt;
  std::optional<std::string> requestID = std::nullopt;
  std::optional<std::vector<std::string>> approvalIDs = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> runtime = std::nullopt;
  std::optional<std::string> routeCapability = std::nullopt;
  std::optional<std::string> routeReason = std::nullopt;
  std::optional<bool> escalationOccurred = std::nullopt;
  std::optional<std::string> approvalState = std::nullopt;  // free text
  support::Date startedAt;
  std::optional<support::Date> finishedAt = std::nullopt;
  std::optional<double> durationSeconds = std::nullopt;
  std::optional<std::string> finalResponseSummary = std::nullopt;
  std::optional<std::string> nextSuggestedAction = std::nullopt;
  std::optional<std::string> likelyFailureCause = std::nullopt;
  std::optional<KivoReplayFailureCategory> failureCategory = std::nullopt;
  std::optional<KivoReplayVerificationStatus> verificationStatus = std::nullopt;
  std::optional<KivoReplayVerificationStrength> verificationStrength = std::nullopt;
  std::optional<std::string> verificationNotes = std::nullopt;
  std::optional<bool> isRecommendationOnly = std::nullopt;  // absent reads as false
  std::optional<std::string> continuationAnchorID = std::nullopt;
  std::optional<std::string> sourceReceiptID = std::nullopt;
  std::optional<std::string> sourceCapsuleID = std::nullopt;
  std::optional<KivoReplayProjectContext> projectContext = std::nullopt;
  std::optional<KivoAutonomyAgentTrail> agentTrail = std::nullopt;
  std::int64_t warningCount = 0;  // any integer, carried as given
  std::vector<KivoReplayChangedFile> changedFiles;
  std::vector<KivoReplayCommandSummary> commands;
  std::optional<std::vector<KivoReplayEvidenceSidecar>> evidenceSidecars = std::nullopt;
  std::optional<KivoReceiptEvidenceReference> receiptEvidence = std::nullopt;
  std::optional<std::vector<std::string>> toolNames = std::nullopt;
  std::optional<std::vector<std::string>> executionRoutes = std::nullopt;
  std::optional<KivoReceiptVerifyEvidencePack> verifyEvidencePack = std::nullopt;
  std::optional<std::string> capsuleID = std::nullopt;
  std::optional<bool> capsuleResumable = std::nullopt;

  // True for `rarova`, `cli` and `agent_ready` runs; a `chat` run is not a work receipt.
  bool isWorkReceipt() const;

  // True for a finished answer that did no work: not recommendation-only, successful, a `chat` or
  // `agent_ready` run with `toolNames` present and empty, verification unavailable or absent, no
  // commands, no changed files and no warnings.
  bool isAnswerOnly() const;

  friend bool operator==(const KivoReplayRunSummary& a, const KivoReplayRunSummary& b);
};
BOOST_DESCRIBE_STRUCT(KivoReplayRunSummary, (),
                      (id, title, mode, status, authorityState, taskID, jobID, requestID, approvalIDs, model, provider,
                       runtime, routeCapability, routeReason, escalationOccurred, approvalState, startedAt, finishedAt,
                       durationSeconds, finalResponseSummary, nextSuggestedAction, likelyFailureCause, failureCategory,
                       verificationStatus, verificationStrength, verificationNotes, isRecommendationOnly,
                       continuationAnchorID, sourceReceiptID, sourceCapsuleID, projectContext, agentTrail, warningCount,
                       changedFiles, commands, evidenceSidecars, receiptEvidence, toolNames, executionRoutes,
                       verifyEvidencePack, capsuleID, capsuleResumable))
SUPPORT_JSON_DECLARE(KivoReplayRunSummary);

}  // namespace kivo
