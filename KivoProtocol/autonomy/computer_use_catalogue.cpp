/*
 * Holds the JSON definitions of the five catalogue records, one for each declaration in the
 * header.
 */
#include "KivoProtocol/autonomy/computer_use_catalogue.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseActionSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseHookSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseAppPack);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseUseCase);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseRecipe);

}  // namespace kivo
