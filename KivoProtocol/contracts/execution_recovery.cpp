/*
 * Decides what a restart may do with one saved checkpoint. The checks run in a fixed order:
 * contract validation, generation, unresolved cancellation, then a switch on the state, where
 * completed and verified checkpoints go to their own helpers. Those helpers rest on two separate
 * comparisons: the stored proof against the checkpoint's own hashes, and those hashes against the
 * caller's context. No branch reuses a result whose effect class is externalNonIdempotent.
 */
#include "KivoProtocol/contracts/execution_recovery.h"

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

using Decision = KivoExecutionRecoveryDecision;
using State = KivoExecutionCheckpointState;
using Effect = KivoExecutionEffectClass;

// Two absent values count as a mismatch here, whereas comparing the optionals directly would call
// them equal and let unknown hashes pass as unchanged.
bool equalPresent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

// A proof that is present, for a passed verification, naming the checkpoint's
// own four fingerprints and an evidence or receipt reference with its hash.
bool hasBoundVerificationProof(const KivoExecutionCheckpoint& checkpoint, bool requiringReconciliation) {
  if (!checkpoint.verificationProof) return false;
  if (checkpoint.verificationState != KivoExecutionVerificationState::passed) return false;
  const KivoExecutionVerificationProof& proof = *checkpoint.verificationProof;
  if (requiringReconciliation && !proof.reconciliationID) return false;
  // A missing hash on the checkpoint fails, since the proof then has nothing to bind to. The
  // comparison stays within the checkpoint; hasExactFingerprints covers the caller's current
  // values.
  if (!checkpoint.inputHash || *checkpoint.inputHash != proof.inputHash) return false;
  if (!checkpoint.actionRevisionHash || *checkpoint.actionRevisionHash != proof.actionRevisionHash) {
    return false;
  }
  if (!checkpoint.contractHash || *checkpoint.contractHash != proof.contractHash) return false;
  if (!checkpoint.environmentHash || *checkpoint.environmentHash != proof.environmentHash) {
    return false;
  }
  return bindsEvidenceReference(checkpoint.evidenceReferences, proof.evidenceReferenceID, proof.evidenceHash);
}

// The approval the caller holds is the checkpoint's own, for its action
// revision, and has not expired at the caller's current time.
bool hasValidApprovalAuthority(const KivoExecutionCheckpoint& checkpoint, const KivoExecutionRecoveryContext& context) {
  // The caller's flag can veto but not grant: with it set, the ids, hashes and expiry below must
  // still agree.
  if (!context.approvalValid) return false;
  const KivoExecutionApproval& approval = checkpoint.approval;
  if (!approval.approvalID || !approval.scopeHash || !approval.actionRevisionHash || !approval.expiresAt) {
    return false;
  }
  if (!context.approvalID || !context.approvalScopeHash || !context.approvalActionRevisionHash) {
    return false;
  }
  // now is read only when currentTime is absent. If both are missing the expiry can't be judged,
  // so the approval doesn't count.
  const std::optional<std::string>& currentTime = context.currentTime ? context.currentTime : context.now;
  if (!currentTime) return false;
  if (!checkpoint.actionRevisionHash) return false;
  // The approved revision must equal both the checkpoint's and the caller's. Agreement between
  // approval and caller alone is not enough, since both could name a revision this checkpoint
  // doesn't have.
  if (*approval.approvalID != *context.approvalID || *approval.scopeHash != *context.approvalScopeHash ||
      *approval.actionRevisionHash != *checkpoint.actionRevisionHash ||
      *approval.actionRevisionHash != *context.approvalActionRevisionHash) {
    return false;
  }
  // Parsed times are compared because text order fails across offsets: 13:59:59+02:00 is 11:59:59Z
  // and so still before an expiry of 12:00:00Z on the same day, though its text sorts later. The
  // test is strict, so the moment of expiry is already too late, and a time that doesn't parse
  // gives false.
  const auto expiry = parseInternetDateTime(*approval.expiresAt);
  const auto current = parseInternetDateTime(*currentTime);
  return expiry && current && *current < *expiry;
}

KivoExecutionRecoveryEvaluation result(Decision decision, State state, const char* reason) {
  return {decision, state, reason};
}

KivoExecutionRecoveryEvaluation evaluateCompleted(const KivoExecutionCheckpoint& checkpoint,
                                                  const KivoExecutionRecoveryContext& context) {
  switch (checkpoint.effectClass) {
    case Effect::pure:
      // Reuse needs a bound proof and a context with the same four hashes. Failing either leads to
      // another verification, not to a block.
      if (checkpoint.verificationState == KivoExecutionVerificationState::passed &&
          hasBoundVerificationProof(checkpoint, false) && checkpoint.hasExactFingerprints(context)) {
        return result(Decision::reuse, State::completed,
                      "pure completion matches all input, action, contract, and environment fingerprints");
      }
      return result(Decision::reverify, State::verifying, "pure completion fingerprints changed or are incomplete");
    case Effect::localReversible:
    case Effect::localConsequential:
    case Effect::externalIdempotent:
      // Neither proof nor fingerprints are consulted, so even a full match doesn't earn reuse for
      // these classes.
      return result(Decision::reverify, State::verifying, "consequential completion must be re-verified");
    case Effect::externalNonIdempotent:
      if (hasBoundVerificationProof(checkpoint, true)) {
        return result(Decision::reverify, State::verifying, "consequential completion must be re-verified");
      }
      return result(Decision::blocked, State::blocked,
                    "non-idempotent completion has no evidence of the observed effect");
  }
  return result(Decision::blocked, State::blocked, "non-idempotent completion has no evidence of the observed effect");
}

KivoExecutionRecoveryEvaluation evaluateVerified(const KivoExecutionCheckpoint& checkpoint,
                                                 const KivoExecutionRecoveryContext& context) {
  // Both paths block and keep the verified state; the proof changes only the reason given.
  if (checkpoint.effectClass == Effect::externalNonIdempotent) {
    if (hasBoundVerificationProof(checkpoint, true)) {
      return result(Decision::blocked, State::verified,
                    "verified non-idempotent checkpoint requires independently validated "
                    "reconciliation authority");
    }
    return result(Decision::blocked, State::verified,
                  "verified non-idempotent checkpoint requires reconciliation binding");
  }
  // Reuse here is open to the local and idempotent classes too, which evaluateCompleted sends back
  // to verification.
  if (hasBoundVerificationProof(checkpoint, false) && checkpoint.hasExactFingerprints(context)) {
    return result(Decision::reuse, State::verified,
                  "verified terminal checkpoint retains bound proof and exact fingerprints");
  }
  // Blocked and not reverify, unlike a completed pure step, so a verified checkpoint is not moved
  // back to verifying.
  return result(Decision::blocked, State::verified,
                "verified terminal checkpoint proof or fingerprints are not valid for this generation");
}

bool passesValidation(const KivoExecutionCheckpoint& checkpoint, const KivoExecutionRecoveryContext& context) {
  try {
    checkpoint.validate();
    context.validate();
    return true;
  } catch (const KivoExecutionCheckpointValidationError&) {
    return false;
  }
}

}  // namespace

void KivoExecutionRecoveryContext::validate() const {
  // Absent fields are skipped, so an empty context passes here and fails later, where a rule needs
  // the value. The first throw ends the method, so the order of these lines decides which field is
  // named.
  if (inputHash) validateSHA256Hex(*inputHash, "inputHash");
  if (actionRevisionHash) validateSHA256Hex(*actionRevisionHash, "actionRevisionHash");
  if (contractHash) validateSHA256Hex(*contractHash, "contractHash");
  if (environmentHash) validateSHA256Hex(*environmentHash, "environmentHash");
  if (currentGeneration < 0 || currentGeneration > KivoExecutionCheckpointLimits::maxSafeInteger) {
    throw KivoExecutionCheckpointValidationError::invalidField("currentGeneration");
  }
  if (approvalID) validateIdentifier(*approvalID, "approvalID");
  if (approvalScopeHash) validateSHA256Hex(*approvalScopeHash, "approvalScopeHash");
  if (approvalActionRevisionHash) {
    validateSHA256Hex(*approvalActionRevisionHash, "approvalActionRevisionHash");
  }
  if (currentTime) validateTimestamp(*currentTime, "currentTime");
  // Checked even when currentTime is set, so a malformed now blocks the evaluation although its
  // value would not be used.
  if (now) validateTimestamp(*now, "now");
}

bool KivoExecutionCheckpoint::hasExactFingerprints(const KivoExecutionRecoveryContext& context) const {
  return equalPresent(inputHash, context.inputHash) && equalPresent(actionRevisionHash, context.actionRevisionHash) &&
         equalPresent(contractHash, context.contractHash) && equalPresent(environmentHash, context.environmentHash);
}

KivoExecutionRecoveryEvaluation KivoExecutionCheckpoint::evaluateRestart(
    const KivoExecutionRecoveryContext& context) const {
  return KivoExecutionCheckpointEvaluator::evaluate(*this, context);
}

KivoExecutionRecoveryEvaluation KivoExecutionCheckpointEvaluator::evaluate(
    const KivoExecutionCheckpoint& checkpoint, const KivoExecutionRecoveryContext& context) {
  // Must come first: the rules below work on validated values, and an invalid checkpoint is
  // answered as such even when its generation is stale too.
  if (!passesValidation(checkpoint, context)) {
    return result(Decision::blocked, State::blocked, "checkpoint or recovery context failed contract validation");
  }
  // The test is inequality, so a checkpoint ahead of the caller is refused like one behind it. The
  // state is passed through unchanged.
  if (checkpoint.generation != context.currentGeneration) {
    return result(Decision::rejectStaleGeneration, checkpoint.state,
                  "checkpoint generation is stale and cannot publish");
  }
  // Comes before the state switch, so even a verified checkpoint with matching proof is blocked
  // while cleanup is open.
  if (checkpoint.cancellation.unresolved) {
    return result(Decision::blocked, State::blocked,
                  "cancellation cleanup is unresolved and cannot be replayed automatically");
  }
  switch (checkpoint.state) {
    case State::started:
    case State::interrupted:
    case State::reconciling:
    case State::needsReconciliation:
      if (checkpoint.effectClass == Effect::externalNonIdempotent) {
        return result(Decision::blocked, State::blocked,
                      "unknown non-idempotent effect requires manual reconciliation");
      }
      return result(Decision::reconcile, State::reconciling, "in-flight checkpoint must be reconciled before retry");
    case State::completed: return evaluateCompleted(checkpoint, context);
    case State::verified: return evaluateVerified(checkpoint, context);
    case State::awaitingApproval:
      // Only a pending approval keeps waiting. One already approved ends in blocked, even when the
      // ids, hashes and times all agree.
      if (checkpoint.approval.state == KivoExecutionApprovalState::pending &&
          hasValidApprovalAuthority(checkpoint, context)) {
        return result(Decision::pendingApproval, State::awaitingApproval,
                      "approval remains pending for the same checkpoint");
      }
      return result(Decision::blocked, State::blocked, "approval is no longer valid for this checkpoint");
    case State::verifying:
      return result(Decision::reverify, State::verifying, "verification was in flight when execution stopped");
    case State::failed:
    case State::cancelled:
    case State::blocked: break;
  }
  // Reached by the states that break out of the switch; failed and cancelled are kept as they are
  // and not rewritten to blocked.
  return result(Decision::blocked, checkpoint.state, "terminal checkpoint cannot be replayed automatically");
}

SUPPORT_JSON_DEFINE(KivoExecutionRecoveryEvaluation);

}  // namespace kivo
