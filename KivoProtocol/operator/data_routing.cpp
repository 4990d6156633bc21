/*
 * Defines the JSON coding that the header declares for both records.
 */
#include "KivoProtocol/operator/data_routing.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoDataRoutingRequest);
SUPPORT_JSON_DEFINE(KivoDataRoutingEvaluation);

}  // namespace kivo
