/*
 * Defines the JSON coding that the receipt header declares for receipts and route evidence.
 */
#include "KivoProtocol/operator/operator_receipt.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoOperatorRouteProbeEvidence);
SUPPORT_JSON_DEFINE(KivoOperatorRouteEvidence);
SUPPORT_JSON_DEFINE(KivoOperatorReceipt);

}  // namespace kivo
