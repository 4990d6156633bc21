/*
 * Validates the records that a checkpoint holds and the roots of its environment, and decides
 * whether an id and hash point at a usable evidence reference. Each validation throws at the first
 * failure, and rules across several fields run after the checks of the fields they compare.
 * Checkpoint validation calls into the records here, then uses the reference lookup to tie a proof
 * to the evidence list.
 */
#include "KivoProtocol/contracts/execution_checkpoint_evidence.h"

#include <algorithm>

#include "KivoProtocol/contracts/root_path.h"
#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace kivo {

namespace {

using Error = KivoExecutionCheckpointValidationError;
using Limits = KivoExecutionCheckpointLimits;

constexpr std::string_view kKorvaneScheme = "korvane://";

// An absent value passes, but a present empty one still goes to the check. The function pointer
// lets one helper serve hashes, identifiers, timestamps and paths.
void validateOptional(const std::optional<std::string>& value, std::string_view field,
                      void (*check)(std::string_view, std::string_view)) {
  if (value) check(*value, field);
}

// Asked both ways because either path may be the outer one. Equal paths overlap too, while "/w"
// and "/wx" do not.
bool overlaps(std::string_view a, std::string_view b) { return rootContains(a, b) || rootContains(b, a); }

}  // namespace

bool bindsEvidenceReference(const std::vector<KivoExecutionReference>& references, std::string_view id,
                            std::string_view hash) {
  const auto match =
      std::find_if(references.begin(), references.end(), [&](const KivoExecutionReference& r) { return r.id == id; });
  if (match == references.end()) return false;
  if (match->kind != KivoExecutionReferenceKind::evidence && match->kind != KivoExecutionReferenceKind::receipt) {
    return false;
  }
  // Compared as text, so the same digest in upper and lower case does not match.
  return match->contentHash && *match->contentHash == hash;
}

void KivoExecutionReference::validate() const {
  validateIdentifier(id, "id");
  validateOptional(contentHash, "contentHash", validateSHA256Hex);
  if (uri) {
    // Measured over the whole text, so the ten characters of the scheme count towards the length.
    validatePathLength(*uri, "uri");
    const std::string_view text = *uri;
    // substr shortens its length to fit, so a text shorter than the scheme simply compares
    // unequal. The case must match as well.
    if (text.substr(0, kKorvaneScheme.size()) != kKorvaneScheme) throw Error::invalidField("uri");
    const std::string_view rest = text.substr(kKorvaneScheme.size());
    if (rest.empty()) throw Error::invalidField("uri");
    validateIdentifier(rest, "uri");
  }
  validateOptional(capturedAt, "capturedAt", validateTimestamp);
}

void KivoExecutionRetryPolicy::validate() const {
  if (maxAttempts < 0 || maxAttempts > 1'000'000) throw Error::invalidField("maxAttempts");
}

// The state is not tied to the other fields: approved without an approvalID passes. Only the form
// of expiresAt is checked, not whether it has passed.
void KivoExecutionApproval::validate() const {
  validateOptional(approvalID, "approvalID", validateIdentifier);
  validateOptional(scopeHash, "scopeHash", validateSHA256Hex);
  validateOptional(actionRevisionHash, "actionRevisionHash", validateSHA256Hex);
  validateOptional(expiresAt, "expiresAt", validateTimestamp);
}

void KivoExecutionVerificationProof::validate() const {
  validateIdentifier(evidenceReferenceID, "evidenceReferenceID");
  validateSHA256Hex(evidenceHash, "evidenceHash");
  validateIdentifier(verifierID, "verifierID");
  if (verifierVersion) {
    // Bounded text is looser than an identifier: a single space passes here, an empty text does
    // not.
    validateBoundedText(*verifierVersion, "verifierVersion", Limits::maxIDLength, false);
  }
  validateSHA256Hex(inputHash, "inputHash");
  validateSHA256Hex(actionRevisionHash, "actionRevisionHash");
  validateSHA256Hex(contractHash, "contractHash");
  validateSHA256Hex(environmentHash, "environmentHash");
  validateOptional(reconciliationID, "reconciliationID", validateIdentifier);
  validateTimestamp(verifiedAt, "verifiedAt");
}

void KivoExecutionCancellation::validate() const {
  // Catches both mismatches, the flag without the state and the state without the flag. The other
  // members are not looked at, so a completed cleanup that was never requested passes.
  if (unresolved != (cleanup == KivoExecutionCleanupState::unresolved)) {
    throw Error::invalidCombination("unresolved must match the cleanup state");
  }
}

void KivoExecutionEnvironmentRoots::validate() const {
  // Every path is checked alone before any two are compared, so a malformed root is reported by
  // its field name and not as a containment error.
  validateAbsolutePath(taskRoot, "taskRoot");
  validateOptional(workspaceRoot, "workspaceRoot", validateAbsolutePath);
  validateOptional(stagingRoot, "stagingRoot", validateAbsolutePath);
  validateOptional(scratchRoot, "scratchRoot", validateAbsolutePath);
  if (static_cast<std::int64_t>(readOnlyRoots.size()) > Limits::maxListCount) {
    throw Error::invalidField("readOnlyRoots");
  }
  for (const std::string& root : readOnlyRoots) validateAbsolutePath(root, "readOnlyRoots");

  if (workspaceRoot && !rootContains(*workspaceRoot, taskRoot)) {
    throw Error::invalidCombination("task root must be contained by workspace root");
  }
  if (stagingRoot && !rootContains(taskRoot, *stagingRoot)) {
    throw Error::invalidCombination("staging root must be contained by task root");
  }
  if (scratchRoot && !rootContains(taskRoot, *scratchRoot)) {
    throw Error::invalidCombination("scratch root must be contained by task root");
  }
  // Either lane may be the task root itself, but not both. "/w/t/a" with "/w/t/a/b" fails,
  // "/w/t/a" with "/w/t/b" passes.
  if (stagingRoot && scratchRoot && overlaps(*stagingRoot, *scratchRoot)) {
    throw Error::invalidCombination("staging and scratch roots must be disjoint writable lanes");
  }
  std::vector<std::string_view> writableRoots;
  if (workspaceRoot) writableRoots.push_back(*workspaceRoot);
  writableRoots.push_back(taskRoot);
  if (stagingRoot) writableRoots.push_back(*stagingRoot);
  if (scratchRoot) writableRoots.push_back(*scratchRoot);
  // Read-only roots are not compared with each other, so duplicates and nested ones pass.
  for (const std::string& readOnly : readOnlyRoots) {
    for (const std::string_view writable : writableRoots) {
      if (overlaps(readOnly, writable)) {
        throw Error::invalidCombination("read-only roots must be disjoint from writable roots");
      }
    }
  }
}

// Decoding through these codecs also validates; a failure arrives as a dataCorrupted error that
// names the record's contractLabel.
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionReference);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionRetryPolicy);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionApproval);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionVerificationProof);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionCancellation);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionEnvironmentRoots);

}  // namespace kivo

std::size_t std::hash<kivo::KivoExecutionReference>::operator()(
    const kivo::KivoExecutionReference& reference) const noexcept {
  return support::json::hashValue(reference);
}
