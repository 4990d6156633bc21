// The durable record of one approved plan's execution: times, status, one result per executed
// step (with the step's workspace mutation response and effect evidence), the runner lease and the
// last cancellation receipt. The host application writes it; the runner programs only read it.
// JSON as the lease's: unknown keys ignored, optional fields absent when missing or null.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/receipts/run_space_summary.h"
#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/tasks/action_effect.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

SUPPORT_JSON_STRING_ENUM(ActionEffectEvidenceOutcome,
                         (dispatched, "dispatched"),
                         (completed, "completed"),
                         (cancelled, "cancelled"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(ActionEffectVerificationAuthority,
                         (runnerProcess, "runnerProcess"),
                         (korvaneVerifier, "korvaneVerifier"));

// `ActionStepExecutionResult.Status`.
SUPPORT_JSON_STRING_ENUM(ActionStepExecutionStatus,
                         (success, "success"),
                         (failure, "failure"),
                         (skipped, "skipped"));

SUPPORT_JSON_STRING_ENUM(ExecutionJournalPersistencePhase,
                         (beforeConsequence, "beforeConsequence"),
                         (afterConsequence, "afterConsequence"));

struct ActionEffectEvidence {
  kivo::KivoActionEffect effect = kivo::KivoActionEffect::observe;
  ActionEffectEvidenceOutcome outcome = ActionEffectEvidenceOutcome::unknown;
  std::string source;
  std::optional<std::int32_t> processExitCode;
  bool independentlyVerified = false;
  ActionEffectVerificationAuthority verificationAuthority = ActionEffectVerificationAuthority::runnerProcess;
  std::optional<std::string> verifierID;
  std::optional<std::string> verificationSummary;
  std::optional<kivo::KivoRunSpaceSummary> runSpace;

  bool operator==(const ActionEffectEvidence&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionEffectEvidence, (),
                      (effect, outcome, source, processExitCode, independentlyVerified, verificationAuthority,
                       verifierID, verificationSummary, runSpace))
SUPPORT_JSON_DECLARE(ActionEffectEvidence);

struct ActionStepExecutionResult {
  using Status = ActionStepExecutionStatus;

  support::Uuid id;
  std::int64_t stepIndex = 0;
  std::optional<std::string> stableStepID;
  std::optional<std::string> toolName;
  std::string stepSummary;
  Status status = Status::skipped;
  std::string message;
  std::optional<std::string> outputPreview;
  std::optional<std::string> verificationState;
  std::optional<std::string> verificationSummary;
  std::optional<ActionEffectEvidence> effectEvidence;
  std::optional<kivo::WorkspaceMutationResponse> workspaceMutationResponse;
  support::Date startedAt;
  support::Date endedAt;

  bool operator==(const ActionStepExecutionResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionStepExecutionResult, (),
                      (id, stepIndex, stableStepID, toolName, stepSummary, status, message, outputPreview,
                       verificationState, verificationSummary, effectEvidence, workspaceMutationResponse, startedAt,
                       endedAt))
SUPPORT_JSON_DECLARE(ActionStepExecutionResult);

struct ExecutionJournal {
  support::Uuid planID;
  support::Date startedAt;
  std::optional<support::Date> endedAt;
  std::string status;  // free text, as its writer set it
  std::vector<ActionStepExecutionResult> stepResults;
  std::optional<std::string> rollbackSummary;
  std::optional<double> timeoutSeconds;
  std::optional<std::string> replayRunID;
  std::optional<std::string> approvalSource;
  std::optional<RunnerLeaseRecord> runnerLease;
  std::optional<RunnerCancellationReceipt> runnerCancellationReceipt;

  // Whether this decoded journal may be used as the journal of `planID`: its own plan, its
  // receipt's, every step's mutation response's and its runner lease's plan must all be `planID`.
  bool belongs(const support::Uuid& planID) const;

  bool operator==(const ExecutionJournal&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExecutionJournal, (),
                      (planID, startedAt, endedAt, status, stepResults, rollbackSummary, timeoutSeconds, replayRunID,
                       approvalSource, runnerLease, runnerCancellationReceipt))
SUPPORT_JSON_DECLARE(ExecutionJournal);

// A journal that could not be made durable, before any consequence or after execution. Thrown
// by journal writers; `what()` is the user-facing sentence, naming the plan by its upper-case UUID.
class ExecutionJournalPersistenceError : public std::exception {
 public:
  static ExecutionJournalPersistenceError failed(const support::Uuid& planID, ExecutionJournalPersistencePhase phase) {
    return ExecutionJournalPersistenceError(planID, phase);
  }

  const support::Uuid& planID() const { return planID_; }
  ExecutionJournalPersistencePhase phase() const { return phase_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const ExecutionJournalPersistenceError& a, const ExecutionJournalPersistenceError& b) {
    return a.planID_ == b.planID_ && a.phase_ == b.phase_;
  }

 private:
  ExecutionJournalPersistenceError(const support::Uuid& planID, ExecutionJournalPersistencePhase phase);

  support::Uuid planID_;
  ExecutionJournalPersistencePhase phase_;
  std::string description_;
};

}  // namespace kivo::runner
