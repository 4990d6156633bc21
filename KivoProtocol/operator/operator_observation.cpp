/*
 * Defines the JSON coding that the header only declares for its three records.
 */
#include "KivoProtocol/operator/operator_observation.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoOperatorApproval);
SUPPORT_JSON_DEFINE(KivoOperatorVerification);
SUPPORT_JSON_DEFINE(KivoOperatorObservation);

}  // namespace kivo
