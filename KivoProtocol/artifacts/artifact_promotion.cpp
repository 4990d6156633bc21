/*
 * Checks promotion and rollback records and ties them to their JSON form. Each validate() goes
 * through the fields in a fixed order and throws at the first broken rule, so later faults stay
 * unreported. Format rules apply in every status, while completeness and matching hashes are
 * demanded just of a promotion whose status is promoted. A promotion also validates the rollback
 * nested in it, before it looks at its own status.
 */
#include "KivoProtocol/artifacts/artifact_promotion.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;

// Absence passes here; whether a hash has to be present is decided later, from the status.
void requireHash(const std::optional<std::string>& hash, std::string_view field) {
  if (hash) validateArtifactHash(*hash, field);
}

void requireTimestamp(const std::optional<std::string>& text, std::string_view field) {
  if (text) validateArtifactTimestamp(*text, field);
}

}  // namespace

// The status plays no part, so even an applied rollback may leave out its reference, snapshot and
// time.
void KivoArtifactRollbackMetadata::validate() const {
  requireCharacterLengthIfPresent(reference, Limits::maxTextLength, "rollback.reference");
  requireCharacterLengthIfPresent(snapshotID, Limits::maxIDLength, "rollback.snapshotID");
  requireCharacterLengthIfPresent(summary, Limits::maxTextLength, "rollback.summary");
  requireTimestamp(createdAt, "rollback.createdAt");
}

void KivoArtifactPromotionMetadata::validate() const {
  requireCharacterLengthIfPresent(targetReference, Limits::maxTextLength, "promotion.targetReference");
  requireCharacterLengthIfPresent(targetID, Limits::maxIDLength, "promotion.targetID");
  requireCharacterLengthIfPresent(approvalID, Limits::maxIDLength, "promotion.approvalID");
  requireCharacterLengthIfPresent(approvalActorID, Limits::maxIDLength, "promotion.approvalActorID");
  requireHash(sourceHash, "promotion.sourceHash");
  requireHash(targetHash, "promotion.targetHash");
  requireHash(readbackHash, "promotion.readbackHash");
  requireCharacterLengthIfPresent(targetSnapshotID, Limits::maxIDLength, "promotion.targetSnapshotID");
  requireCharacterLengthIfPresent(readbackVerifierID, Limits::maxIDLength, "promotion.readbackVerifierID");
  requireTimestamp(readbackVerifiedAt, "promotion.readbackVerifiedAt");
  requireTimestamp(promotedAt, "promotion.promotedAt");
  requireCharacterLengthIfPresent(summary, Limits::maxTextLength, "promotion.summary");
  // A fault found in here is named rollback.something, without a promotion prefix.
  if (rollback) rollback->validate();

  if (status != KivoArtifactPromotionStatus::promoted) return;
  // Summary and rollback are not in this list and stay optional even when promoted.
  if (!sourceHash || !approvalActorID || !approvalID || !targetReference || !targetID || !targetHash || !readbackHash ||
      !targetSnapshotID || !readbackVerifierID || !readbackVerifiedAt || !promotedAt) {
    throw Error::invalidCombination("promoted requires target, approval, hashes, snapshot, and timestamp");
  }
  // The check above makes both dereferences valid. The comparison heeds letter case: 64 times B
  // against 64 times b fails, although each is a well-formed hash.
  if (!sameArtifactText(*targetHash, *readbackHash)) {
    throw Error::invalidCombination("target hash must equal independently read-back hash");
  }
}

bool operator==(const KivoArtifactRollbackMetadata& a, const KivoArtifactRollbackMetadata& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactPromotionMetadata& a, const KivoArtifactPromotionMetadata& b) {
  return support::json::canonicalEqual(a, b);
}

KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactRollbackMetadata);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactPromotionMetadata);

}  // namespace kivo
