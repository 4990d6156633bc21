// The proof record of one action (which action, under which correlation, approval and receipt,
// what target was requested, observed and resolved, how execution and verification ended) and the
// identifiers that follow one task across sessions, workspaces, runs and surfaces.
// Plain keyed JSON; neither record validates or normalises what it carries.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoActionEvidence {
  std::int64_t schemaVersion = 0;  // carried, compared with no known version
  std::string actionID;
  std::string correlationID;
  std::optional<std::string> approvalID = std::nullopt;
  std::optional<std::string> receiptID = std::nullopt;
  std::optional<std::string> requestedTarget = std::nullopt;
  std::optional<std::string> observedTarget = std::nullopt;
  std::optional<std::string> canonicalTarget = std::nullopt;
  KivoEvidenceExecutionStatus executionStatus = KivoEvidenceExecutionStatus::notRun;
  KivoEvidenceVerificationStatus verificationStatus = KivoEvidenceVerificationStatus::notRun;
  std::optional<KivoReplayVerificationStrength> proofStrength = std::nullopt;
  std::optional<std::string> verifierID = std::nullopt;
  std::optional<std::string> verifierVersion = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> nextAction = std::nullopt;
  std::int64_t revision = 0;
  support::Date updatedAt;

  friend bool operator==(const KivoActionEvidence& a, const KivoActionEvidence& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoActionEvidence, (),
                      (schemaVersion, actionID, correlationID, approvalID, receiptID, requestedTarget, observedTarget,
                       canonicalTarget, executionStatus, verificationStatus, proofStrength, verifierID, verifierVersion,
                       summary, nextAction, revision, updatedAt))
SUPPORT_JSON_DECLARE(KivoActionEvidence);

// Every field may be absent: `{}` is a valid identity.
struct KivoContinuityIdentity {
  std::optional<std::string> coreSessionID = std::nullopt;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> chatSessionID = std::nullopt;
  std::optional<std::string> workspaceID = std::nullopt;
  std::optional<support::Date> workspaceGeneration = std::nullopt;  // the workspace binding the task ran under
  std::optional<std::string> replayRunID = std::nullopt;
  std::optional<std::string> correlationID = std::nullopt;
  std::optional<std::string> approvalID = std::nullopt;
  std::optional<KivoAutonomySurface> originatingSurface = std::nullopt;
  std::optional<KivoAutonomySurface> executionSurface = std::nullopt;

  friend bool operator==(const KivoContinuityIdentity& a, const KivoContinuityIdentity& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoContinuityIdentity, (),
                      (coreSessionID, taskID, chatSessionID, workspaceID, workspaceGeneration, replayRunID,
                       correlationID, approvalID, originatingSurface, executionSurface))
SUPPORT_JSON_DECLARE(KivoContinuityIdentity);

}  // namespace kivo
