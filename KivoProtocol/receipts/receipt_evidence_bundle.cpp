/*
 * Supplies the JSON definitions for the evidence records and derives the short reference from a
 * full bundle. The derivation reads only the bundle's own members and changes nothing, so a
 * reference is a snapshot that does not follow later edits to the bundle.
 */
#include "KivoProtocol/receipts/receipt_evidence_bundle.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoReceiptGitEvidenceSnapshot);
SUPPORT_JSON_DEFINE(KivoReceiptGitEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptCommandEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptCheckEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptVerificationEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptCIMetadata);
SUPPORT_JSON_DEFINE(KivoReceiptRollbackEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptPrivacyEvidence);
SUPPORT_JSON_DEFINE(KivoReceiptEvidenceArtifacts);
SUPPORT_JSON_DEFINE(KivoReceiptEvidenceBundle);

KivoReceiptEvidenceReference KivoReceiptEvidenceBundle::reference() const {
  // Starts from the fallback, which stays in place when the list is empty or its first entry has
  // neither word.
  std::optional<std::string> ciStatus = ciUnavailableReason;
  if (!ci.empty()) {
    const KivoReceiptCIMetadata& first = ci.front();
    // Tests presence, not content. With a first entry of status "queued" and a second of
    // conclusion "failure", the result is "queued".
    if (first.conclusion) {
      ciStatus = first.conclusion;
    } else if (first.status) {
      ciStatus = first.status;
    }
  }
  KivoReceiptEvidenceReference result;
  result.schemaVersion = schemaVersion;
  result.receiptID = receiptID;
  result.runID = runID;
  result.bundlePath = artifacts.bundlePath;
  result.receiptJSONPath = artifacts.receiptJSONPath;
  result.verificationStatus = verification.status;
  result.verificationSummary = verification.summary;
  // Sizes are unsigned; the reference stores signed 64-bit counts.
  result.changedFileCount = static_cast<std::int64_t>(changedFiles.size());
  result.commandCount = static_cast<std::int64_t>(commands.size());
  result.ciStatus = std::move(ciStatus);
  result.createdAt = createdAt;
  result.updatedAt = updatedAt;
  return result;
}

}  // namespace kivo
