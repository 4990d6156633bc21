/*
 * Checks a piece of evidence from its own fields down to its nested parts, in a fixed order, and
 * throws at the first fault, so that order decides which error is reported. Optional parts are
 * checked only when present.
 */
#include "KivoProtocol/artifacts/artifact_evidence.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace {
using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;
}  // namespace

void KivoArtifactEvidence::validate() const {
  requireCharacterLength(artifactID, Limits::maxIDLength, "evidence.artifactID");
  localReference.validate();
  requireCharacterLength(mimeType, Limits::maxIDLength, "evidence.mimeType");
  validateArtifactHash(sha256, "evidence.sha256");
  // Both ends are allowed: 0 passes, and so does maxSafeInteger itself.
  if (sizeBytes < 0 || sizeBytes > Limits::maxSafeInteger) throw Error::invalidField("evidence.sizeBytes");
  shape.validate();
  provenance.validate();
  validation.validate();
  if (staging) staging->validate();
  if (promotion) {
    // The promotion's own rules run first, so a promoted status with missing details reports that
    // gap, and only a complete one reaches the refusal below.
    promotion->validate();
    if (promotion->status == KivoArtifactPromotionStatus::promoted) {
      throw Error::invalidCombination(
          "nested promotion metadata is non-authoritative; only canonical promotion may be promoted");
    }
  }
  if (rollback) rollback->validate();
}

bool operator==(const KivoArtifactEvidence& a, const KivoArtifactEvidence& b) {
  return support::json::canonicalEqual(a, b);
}

KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactEvidence);

}  // namespace kivo
