/*
 * Holds the JSON definitions for the three posture structs declared in the header.
 */
#include "KivoProtocol/operator/mission_posture.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoMissionPostureLane);
SUPPORT_JSON_DEFINE(KivoMissionApprovalPosture);
SUPPORT_JSON_DEFINE(KivoMissionPosture);

}  // namespace kivo
