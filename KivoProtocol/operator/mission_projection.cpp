/*
 * Holds the JSON definitions for the two structs declared in the header.
 */
#include "KivoProtocol/operator/mission_projection.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoMissionApprovalSummary);
SUPPORT_JSON_DEFINE(KivoMissionProjection);

}  // namespace kivo
