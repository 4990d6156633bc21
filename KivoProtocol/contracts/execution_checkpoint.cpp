/*
 * Validates a checkpoint, derives its id and makes changed copies of it. Validation goes from
 * single fields to nested records, then to the rules that tie state, verification and proof
 * together, and ends with the remaining records and timestamps. It throws at the first broken
 * rule, so the order decides which error a caller sees. Copying only replaces members, so a new
 * state or evidence list can leave a copy that validation rejects.
 */
#include "KivoProtocol/contracts/execution_checkpoint.h"

#include <utility>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

using Error = KivoExecutionCheckpointValidationError;
using Limits = KivoExecutionCheckpointLimits;
using State = KivoExecutionCheckpointState;

void validateShortText(std::string_view value, const char* field) {
  validateBoundedText(value, field, Limits::maxIDLength, false);
}

// Both ends are allowed: an attempt of 0 or 1'000'000 passes, -1 or 1'000'001 fails.
void validateCounter(std::int64_t value, std::int64_t max, const char* field) {
  if (value < 0 || value > max) throw Error::invalidField(field);
}

void validateOptionalTimestamp(const std::optional<std::string>& value, const char* field) {
  if (value) validateTimestamp(*value, field);
}

// The proof names the same four fingerprints the checkpoint carries and an
// evidence or receipt reference of the checkpoint with the proof's hash.
bool proofBindsCheckpoint(const KivoExecutionCheckpoint& checkpoint, const KivoExecutionVerificationProof& proof) {
  const std::pair<const std::optional<std::string>*, const std::string*> pairs[] = {
      {&checkpoint.inputHash, &proof.inputHash},
      {&checkpoint.actionRevisionHash, &proof.actionRevisionHash},
      {&checkpoint.contractHash, &proof.contractHash},
      {&checkpoint.environmentHash, &proof.environmentHash},
  };
  for (const auto& [mine, theirs] : pairs) {
    // An absent fingerprint is valid on its own, but here a single one missing out of four rejects
    // the proof.
    if (!*mine || **mine != *theirs) return false;
  }
  return bindsEvidenceReference(checkpoint.evidenceReferences, proof.evidenceReferenceID, proof.evidenceHash);
}

}  // namespace

std::string KivoExecutionCheckpoint::id() const {
  // Only presence counts, so an empty checkpointID would be returned as it is; validate() is what
  // refuses it.
  if (checkpointID) return *checkpointID;
  // Run "r", task "t", step "s" and sequence 4 give "r:t:s:4". The attempt and generation are not
  // part of the text.
  return runID + ":" + taskID + ":" + stepID + ":" + std::to_string(sequence);
}

void KivoExecutionCheckpoint::validate() const {
  // Comes first, so a checkpoint of another version reports its version and not some field that
  // fails under these rules.
  if (schemaVersion != currentSchemaVersion) throw Error::unsupportedSchemaVersion(schemaVersion);
  if (checkpointID) validateShortText(*checkpointID, "checkpointID");
  validateShortText(runID, "runID");
  validateShortText(taskID, "taskID");
  validateShortText(stepID, "stepID");
  validateCounter(attempt, 1'000'000, "attempt");
  validateCounter(sequence, Limits::maxSafeInteger, "sequence");
  validateCounter(generation, Limits::maxSafeInteger, "generation");
  validateShortText(idempotencyKey, "idempotencyKey");
  if (inputHash) validateSHA256Hex(*inputHash, "inputHash");
  if (actionRevisionHash) validateSHA256Hex(*actionRevisionHash, "actionRevisionHash");
  if (contractHash) validateSHA256Hex(*contractHash, "contractHash");
  if (environmentHash) validateSHA256Hex(*environmentHash, "environmentHash");
  retryPolicy.validate();
  cancellation.validate();
  // The count is checked before the loop, so an overlong list fails without its entries being
  // read.
  if (static_cast<std::int64_t>(evidenceReferences.size()) > Limits::maxListCount) {
    throw Error::invalidField("evidenceReferences");
  }
  for (const auto& reference : evidenceReferences) reference.validate();

  const bool passed = verificationState == KivoExecutionVerificationState::passed;
  if (state == State::verified && (!passed || !verifiedAt || !verificationProof)) {
    throw Error::invalidCombination("verified state requires passed verification, verifiedAt, and bound proof");
  }
  // The reverse does not hold for completed: completed with passed verification needs neither a
  // proof nor verifiedAt, while verified needs both.
  if (passed && state != State::completed && state != State::verified) {
    throw Error::invalidCombination("passed verification is only valid for completed or verified state");
  }
  // A proof is checked in whatever state the checkpoint is, so even a started one that carries a
  // proof needs all four fingerprints and a matching reference.
  if (verificationProof) {
    verificationProof->validate();
    if (!proofBindsCheckpoint(*this, *verificationProof)) {
      throw Error::invalidCombination(
          "verification proof must bind every checkpoint fingerprint and an evidence/receipt "
          "reference hash");
    }
    // The times are compared as text, so the same instant written in two ways fails. In other
    // states the two may differ.
    if (state == State::verified && (!verifiedAt || *verifiedAt != verificationProof->verifiedAt)) {
      throw Error::invalidCombination("verifiedAt must match bound proof");
    }
  }
  if (outputReference) outputReference->validate();
  approval.validate();
  // Each timestamp is checked for its form alone; no order between them is required.
  validateOptionalTimestamp(startedAt, "startedAt");
  validateOptionalTimestamp(completedAt, "completedAt");
  validateOptionalTimestamp(interruptedAt, "interruptedAt");
  validateOptionalTimestamp(verifiedAt, "verifiedAt");
  validateOptionalTimestamp(updatedAt, "updatedAt");
}

KivoExecutionCheckpoint KivoExecutionCheckpoint::copying(const KivoExecutionCheckpoint& checkpoint,
                                                         const KivoExecutionCheckpointChanges& changes) {
  KivoExecutionCheckpoint copy = checkpoint;
  // Assigned as an optional, without unwrapping, because the target is optional too. Like
  // verifiedAt below, it can be set this way but not cleared.
  if (changes.checkpointID) copy.checkpointID = changes.checkpointID;
  if (changes.state) copy.state = *changes.state;
  if (changes.effectClass) copy.effectClass = *changes.effectClass;
  if (changes.verificationState) copy.verificationState = *changes.verificationState;
  if (changes.generation) copy.generation = *changes.generation;
  if (changes.approval) copy.approval = *changes.approval;
  if (changes.cancellation) copy.cancellation = *changes.cancellation;
  if (changes.outputReference) copy.outputReference = *changes.outputReference;
  if (changes.evidenceReferences) copy.evidenceReferences = *changes.evidenceReferences;
  if (changes.verifiedAt) copy.verifiedAt = changes.verifiedAt;
  return copy;
}

KivoExecutionCheckpoint KivoExecutionCheckpoint::copying(
    const KivoExecutionCheckpoint& checkpoint, const KivoExecutionCheckpointChanges& changes,
    std::optional<KivoExecutionVerificationProof> verificationProof) {
  KivoExecutionCheckpoint copy = copying(checkpoint, changes);
  // Passing an empty proof while the state stays verified gives a copy that validate() rejects.
  copy.verificationProof = std::move(verificationProof);
  return copy;
}

KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionCheckpoint);

}  // namespace kivo
