/*
 * Generates the JSON coding functions that the machine context header declares.
 */
#include "KivoProtocol/autonomy/machine_context.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyMachineContext);

}  // namespace kivo
