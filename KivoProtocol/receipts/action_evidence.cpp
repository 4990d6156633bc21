/*
 * Holds the JSON definitions matching both records' declarations in the header.
 */
#include "KivoProtocol/receipts/action_evidence.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoActionEvidence);
SUPPORT_JSON_DEFINE(KivoContinuityIdentity);

}  // namespace kivo
