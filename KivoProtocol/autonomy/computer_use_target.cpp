/*
 * Supplies the JSON coding definitions for the three records that computer_use_target.h declares.
 */
#include "KivoProtocol/autonomy/computer_use_target.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseResolvedTarget);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseTargetPreview);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseCommandRadarItem);

}  // namespace kivo
