/*
 * Defines the JSON coding that the header declares for steps, plans and missions.
 */
#include "KivoProtocol/operator/operator_plan.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoOperatorStep);
SUPPORT_JSON_DEFINE(KivoOperatorPlan);
SUPPORT_JSON_DEFINE(KivoOperatorMission);

}  // namespace kivo
