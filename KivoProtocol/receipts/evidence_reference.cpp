/*
 * Holds the definitions of the JSON coding for the three evidence records.
 */
#include "KivoProtocol/receipts/evidence_reference.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoReceiptEvidenceReference);
SUPPORT_JSON_DEFINE(KivoReceiptEvidenceTask);
SUPPORT_JSON_DEFINE(KivoReceiptEvidenceWorkspace);

}  // namespace kivo
