// The receipt the host application writes for one tool call of the assistant: which tool ran, in
// which mode and state, what it was given, touched and produced, which checks stood before it,
// its approval, verification and failure, when it ran and the action evidence behind it.
// Plain keyed JSON: absent and empty `touchedTargets` (and `artifactLinks`) stay apart; texts
// compare under canonical equivalence, `input` as a set of key and value pairs.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/action_evidence.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "KivoProtocol/receipts/tool_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// Hashable: equal checks hash equally (texts by their NFC form).
struct KivoToolPreflightCheck {
  support::Uuid id;
  std::string title;
  std::string detail;
  bool required = false;  // the check must pass before the call may run

  friend bool operator==(const KivoToolPreflightCheck& a, const KivoToolPreflightCheck& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoToolPreflightCheck, (), (id, title, detail, required))
SUPPORT_JSON_DECLARE(KivoToolPreflightCheck);

struct KivoToolTouchedTarget {
  std::string id;
  KivoToolTouchedTargetKind kind = KivoToolTouchedTargetKind::other;
  std::string label;
  std::optional<std::string> detail = std::nullopt;

  friend bool operator==(const KivoToolTouchedTarget& a, const KivoToolTouchedTarget& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoToolTouchedTarget, (), (id, kind, label, detail))
SUPPORT_JSON_DECLARE(KivoToolTouchedTarget);

struct KivoToolArtifactLink {
  std::string id;
  std::string kind;  // free text
  std::string label;
  std::optional<std::string> path = std::nullopt;
  std::optional<std::string> url = std::nullopt;

  friend bool operator==(const KivoToolArtifactLink& a, const KivoToolArtifactLink& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoToolArtifactLink, (), (id, kind, label, path, url))
SUPPORT_JSON_DECLARE(KivoToolArtifactLink);

struct KivoToolExecutionReceipt {
  std::string id;
  std::string toolName;
  std::string toolLabel;
  KivoToolExecutionMode mode = KivoToolExecutionMode::analysis;
  KivoToolExecutionState state = KivoToolExecutionState::idle;
  std::string summary;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> contextSummary = std::nullopt;
  std::optional<std::string> planSummary = std::nullopt;
  std::optional<std::string> actionPerformed = std::nullopt;
  std::map<std::string, std::string> input;  // the call's arguments
  std::optional<std::vector<KivoToolTouchedTarget>> touchedTargets = std::nullopt;
  std::optional<std::vector<KivoToolArtifactLink>> artifactLinks = std::nullopt;
  std::vector<KivoToolPreflightCheck> preflightChecks;
  bool requiresApproval = false;
  bool approved = false;
  std::optional<std::string> authorizationDecision = std::nullopt;
  std::optional<bool> resultOK = std::nullopt;
  std::optional<KivoAutonomyVerificationState> verificationState = std::nullopt;
  std::optional<std::string> verificationMethod = std::nullopt;
  std::optional<std::string> verificationSummary = std::nullopt;
  std::optional<std::string> outputPreview = std::nullopt;
  std::optional<std::string> failureSummary = std::nullopt;
  std::optional<std::string> failureKind = std::nullopt;
  std::optional<std::string> failureCode = std::nullopt;
  std::optional<std::string> failureHint = std::nullopt;
  support::Date startedAt;
  std::optional<support::Date> finishedAt = std::nullopt;
  std::optional<std::string> replayRunID = std::nullopt;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> jobID = std::nullopt;
  std::optional<std::string> nextRecommendedStep = std::nullopt;
  std::optional<KivoActionEvidence> evidence = std::nullopt;

  friend bool operator==(const KivoToolExecutionReceipt& a, const KivoToolExecutionReceipt& b);
};
BOOST_DESCRIBE_STRUCT(KivoToolExecutionReceipt, (),
                      (id, toolName, toolLabel, mode, state, summary, detail, contextSummary, planSummary,
                       actionPerformed, input, touchedTargets, artifactLinks, preflightChecks, requiresApproval,
                       approved, authorizationDecision, resultOK, verificationState, verificationMethod,
                       verificationSummary, outputPreview, failureSummary, failureKind, failureCode, failureHint,
                       startedAt, finishedAt, replayRunID, taskID, jobID, nextRecommendedStep, evidence))
SUPPORT_JSON_DECLARE(KivoToolExecutionReceipt);

}  // namespace kivo

template <>
struct std::hash<kivo::KivoToolPreflightCheck> {
  std::size_t operator()(const kivo::KivoToolPreflightCheck& check) const {
    return support::json::canonicalHashValue(check);
  }
};
