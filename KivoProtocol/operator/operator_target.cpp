/*
 * Defines the JSON coding functions that the header declares for its five record types.
 */
#include "KivoProtocol/operator/operator_target.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoOperatorRect);
SUPPORT_JSON_DEFINE(KivoOperatorPermissionState);
SUPPORT_JSON_DEFINE(KivoOperatorRoute);
SUPPORT_JSON_DEFINE(KivoOperatorTarget);
SUPPORT_JSON_DEFINE(KivoOperatorAction);

}  // namespace kivo
