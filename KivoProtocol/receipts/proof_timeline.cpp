/*
 * Supplies the JSON definitions behind the header's declaration of the timeline item.
 */
#include "KivoProtocol/receipts/proof_timeline.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoProofTimelineItem);

}  // namespace kivo
