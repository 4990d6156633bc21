// Valid checkpoint-family values for tests, built so each test changes only
// the field it is about.
#pragma once

#include <string>

#include "KivoProtocol/contracts/execution_checkpoint.h"
#include "KivoProtocol/contracts/execution_environment.h"
#include "KivoProtocol/contracts/execution_recovery.h"

namespace kivo::testing {

// Repeats one character 64 times, the length of a SHA-256 digest written in hex. hexDigest('1')
// gives sixty-four 1s. Keep to 0-9 and a-f, since any other character gives the right length but
// not hex.
inline std::string hexDigest(char c) { return std::string(64, c); }

// Each fingerprint uses a different digit, so code that mixes up two of them sees a mismatch. The
// checkpoint, proof, context and environment builders below read these same constants, which is
// what makes their results agree.
inline const std::string kInputHash = hexDigest('1');
inline const std::string kActionHash = hexDigest('2');
inline const std::string kContractHash = hexDigest('3');
inline const std::string kEnvironmentHash = hexDigest('4');
inline const std::string kEvidenceHash = hexDigest('5');
inline const std::string kVerifiedAt = "2025-01-31T12:00:00Z";

// With no arguments this is the evidence that boundProof names by ID and hash. Overriding id or
// hash gives a reference that proof no longer points to.
inline KivoExecutionReference evidenceReference(std::string id = "evidence-1",
                                                KivoExecutionReferenceKind kind = KivoExecutionReferenceKind::evidence,
                                                std::string hash = kEvidenceHash) {
  KivoExecutionReference reference;
  reference.id = std::move(id);
  reference.kind = kind;
  reference.contentHash = std::move(hash);
  return reference;
}

// Agrees with plainCheckpoint on all four fingerprints and with the default evidenceReference on
// ID and hash. Change a value here and the matching builder has to change too, or provenCheckpoint
// stops being consistent.
inline KivoExecutionVerificationProof boundProof() {
  KivoExecutionVerificationProof proof;
  proof.evidenceReferenceID = "evidence-1";
  proof.evidenceHash = kEvidenceHash;
  proof.verifierID = "verifier";
  proof.inputHash = kInputHash;
  proof.actionRevisionHash = kActionHash;
  proof.contractHash = kContractHash;
  proof.environmentHash = kEnvironmentHash;
  proof.verifiedAt = kVerifiedAt;
  return proof;
}

// A started checkpoint with all four fingerprints and one evidence reference.
inline KivoExecutionCheckpoint plainCheckpoint() {
  // Fields not assigned below, such as state, effectClass and the verification fields, keep the
  // defaults of the checkpoint type.
  KivoExecutionCheckpoint checkpoint;
  checkpoint.runID = "run 1";
  checkpoint.taskID = "task";
  checkpoint.stepID = "step";
  checkpoint.idempotencyKey = "key";
  checkpoint.inputHash = kInputHash;
  checkpoint.actionRevisionHash = kActionHash;
  checkpoint.contractHash = kContractHash;
  checkpoint.environmentHash = kEnvironmentHash;
  // One entry, the same evidence that boundProof refers to.
  checkpoint.evidenceReferences = {evidenceReference()};
  return checkpoint;
}

// A checkpoint in `state` whose verification passed with a bound proof.
inline KivoExecutionCheckpoint provenCheckpoint(KivoExecutionCheckpointState state, KivoExecutionEffectClass effect) {
  // Starting from the plain checkpoint brings in the fingerprints and evidence that the proof
  // repeats, so only the state and verification fields are left to set.
  KivoExecutionCheckpoint checkpoint = plainCheckpoint();
  checkpoint.state = state;
  checkpoint.effectClass = effect;
  checkpoint.verificationState = KivoExecutionVerificationState::passed;
  checkpoint.verificationProof = boundProof();
  // The time is held both here and in the proof. Both come from kVerifiedAt, so a test that wants
  // them to differ edits one of the two.
  checkpoint.verifiedAt = kVerifiedAt;
  return checkpoint;
}

// Carries the same four fingerprints as plainCheckpoint, so a test changes one of them to make the
// context differ from the checkpoint in that field alone.
inline KivoExecutionRecoveryContext matchingContext() {
  KivoExecutionRecoveryContext context;
  context.inputHash = kInputHash;
  context.actionRevisionHash = kActionHash;
  context.contractHash = kContractHash;
  context.environmentHash = kEnvironmentHash;
  return context;
}

inline KivoExecutionResourcePolicy validResourcePolicy() {
  KivoExecutionResourcePolicy policy;
  policy.deadlineAt = "2030-01-01T00:00:00Z";
  policy.maxCPUSeconds = 60;
  // 1 << 30 is 1,073,741,824 bytes, or 1 GiB. The shift is done in int, and with a 32-bit int 30
  // is the largest shift of 1 that stays positive, so a larger limit needs a wider literal.
  policy.maxMemoryBytes = 1 << 30;
  policy.maxDiskBytes = 1 << 30;
  policy.maxProcessCount = 8;
  policy.maxOutputBytes = 1 << 20;
  return policy;
}

inline KivoExecutionEnvironment validEnvironment() {
  KivoExecutionEnvironment environment;
  environment.environmentID = "env-1";
  // The same hash as in plainCheckpoint and matchingContext, so this environment fits both.
  environment.environmentHash = kEnvironmentHash;
  environment.roots.taskRoot = "/w/t";
  // The task root "/w/t" lies inside this workspace root "/w". Keep that nesting when changing
  // either path.
  environment.roots.workspaceRoot = "/w";
  // Filled by position, so it depends on the member order of the policy type.
  environment.pathSafetyPolicy = {"canonical_no_follow", true};
  environment.resourcePolicy = validResourcePolicy();
  return environment;
}

}  // namespace kivo::testing

#include <optional>

#include "KivoProtocol/contracts/strict_contract_error.h"

namespace kivo::testing {

// The error `value.validate()` throws, or nothing when it passes.
template <class T>
std::optional<KivoExecutionCheckpointValidationError> validationError(const T& value) {
  // Catches only the contract error. An exception of another type leaves the helper and reaches
  // the test.
  try {
    value.validate();
    return std::nullopt;
  } catch (const KivoExecutionCheckpointValidationError& error) {
    return error;
  }
}

}  // namespace kivo::testing

#include "Support/json/codec.h"

namespace kivo::testing {

// What decoding one JSON text as T gave: the value, a contract error thrown
// unwrapped, or a decoding error.
template <class T>
struct DecodeResult {
  // decodeAs fills exactly one of these three when it returns, so a test can tell a contract error
  // that came through unwrapped from one the codec turned into a decoding error.
  std::optional<T> value;
  std::optional<KivoExecutionCheckpointValidationError> contractError;
  std::optional<support::json::DecodingError> decodingError;

  // "<kind> at <path>: <description>" of the decoding error, else "".
  std::string decodingText() const { return decodingError ? decodingError->what() : std::string(); }
};

// Sorts the outcome of one decode by exception type. Exceptions other than the two caught here
// pass through to the caller.
template <class T>
DecodeResult<T> decodeAs(std::string_view json) {
  DecodeResult<T> result;
  try {
    // If decode throws, the assignment never happens and value stays empty.
    result.value = support::json::decode<T>(json);
  } catch (const KivoExecutionCheckpointValidationError& error) {
    result.contractError = error;
  } catch (const support::json::DecodingError& error) {
    result.decodingError = error;
  }
  return result;
}

// The text of the wrapped validation failure of a record labelled `label`.
inline std::string wrapped(std::string_view label, std::string_view errorText) {
  // With label "checkpoint" and error text "bad", this gives "dataCorrupted: Invalid execution
  // contract field checkpoint: bad". There is no "at <path>" part. The views are turned into
  // strings first so that + can join them.
  return "dataCorrupted: Invalid execution contract field " + std::string(label) + ": " + std::string(errorText);
}

}  // namespace kivo::testing
