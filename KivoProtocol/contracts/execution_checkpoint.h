// The checkpoint of one attempt of one task step: identity, counters,
// fingerprints, state, verification and evidence. Versioned (schemaVersion 1
// only), decoded strictly with the label "checkpoint", validated as a whole.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/execution_checkpoint_evidence.h"
#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "Support/json/declare.h"

namespace kivo {

struct KivoExecutionRecoveryContext;
struct KivoExecutionRecoveryEvaluation;

// Fields a copy of a checkpoint replaces; an absent member keeps the copied
// value. `outputReference` present-and-empty clears the copied reference.
struct KivoExecutionCheckpointChanges {
  std::optional<std::string> checkpointID = std::nullopt;
  std::optional<KivoExecutionCheckpointState> state = std::nullopt;
  std::optional<KivoExecutionEffectClass> effectClass = std::nullopt;
  std::optional<KivoExecutionVerificationState> verificationState = std::nullopt;
  std::optional<std::int64_t> generation = std::nullopt;
  std::optional<KivoExecutionApproval> approval = std::nullopt;
  std::optional<KivoExecutionCancellation> cancellation = std::nullopt;
  std::optional<std::optional<KivoExecutionReference>> outputReference = std::nullopt;
  std::optional<std::vector<KivoExecutionReference>> evidenceReferences = std::nullopt;
  std::optional<std::string> verifiedAt = std::nullopt;
};

struct KivoExecutionCheckpoint {
  static constexpr std::string_view contractLabel = "checkpoint";
  static constexpr std::string_view jsonDefaultedFields[] = {
      "schemaVersion",     "attempt",     "sequence",           "generation", "state",       "effectClass",
      "verificationState", "retryPolicy", "evidenceReferences", "approval",   "cancellation"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::optional<std::string> checkpointID;
  std::int64_t schemaVersion = currentSchemaVersion;
  std::string runID;
  std::string taskID;
  std::string stepID;
  std::int64_t attempt = 0;
  std::int64_t sequence = 0;
  std::int64_t generation = 0;
  std::string idempotencyKey;
  std::optional<std::string> inputHash;
  std::optional<std::string> actionRevisionHash;
  std::optional<std::string> contractHash;
  std::optional<std::string> environmentHash;
  KivoExecutionCheckpointState state = KivoExecutionCheckpointState::started;
  KivoExecutionEffectClass effectClass = KivoExecutionEffectClass::externalNonIdempotent;
  KivoExecutionVerificationState verificationState = KivoExecutionVerificationState::unknown;
  KivoExecutionRetryPolicy retryPolicy;
  std::optional<KivoExecutionVerificationProof> verificationProof;
  std::optional<KivoExecutionReference> outputReference;
  std::vector<KivoExecutionReference> evidenceReferences;
  KivoExecutionApproval approval;
  KivoExecutionCancellation cancellation;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> interruptedAt;
  std::optional<std::string> verifiedAt;
  std::optional<std::string> updatedAt;

  // `checkpointID` when present, else "<runID>:<taskID>:<stepID>:<sequence>".
  std::string id() const;

  void validate() const;

  // True only when all four fingerprints are present here and in `context`
  // and pairwise equal as text.
  bool hasExactFingerprints(const KivoExecutionRecoveryContext& context) const;

  // What may happen to this checkpoint after a restart; never throws.
  KivoExecutionRecoveryEvaluation evaluateRestart(const KivoExecutionRecoveryContext& context) const;

  // A copy with `changes` applied; keeps the copied verification proof. Neither
  // copy validates, touches updatedAt or checks the state transition.
  static KivoExecutionCheckpoint copying(const KivoExecutionCheckpoint& checkpoint,
                                         const KivoExecutionCheckpointChanges& changes);
  // The same, with the verification proof set to exactly `verificationProof`
  // (nothing clears it).
  static KivoExecutionCheckpoint copying(const KivoExecutionCheckpoint& checkpoint,
                                         const KivoExecutionCheckpointChanges& changes,
                                         std::optional<KivoExecutionVerificationProof> verificationProof);

  bool operator==(const KivoExecutionCheckpoint&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionCheckpoint, (),
                      (checkpointID, schemaVersion, runID, taskID, stepID, attempt, sequence, generation,
                       idempotencyKey, inputHash, actionRevisionHash, contractHash, environmentHash, state, effectClass,
                       verificationState, retryPolicy, verificationProof, outputReference, evidenceReferences, approval,
                       cancellation, startedAt, completedAt, interruptedAt, verifiedAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoExecutionCheckpoint);

}  // namespace kivo
