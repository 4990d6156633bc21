/*
 * Supplies the JSON coding definitions for the five records whose coding computer_use_memory.h
 * declares, using the codec header.
 */
#include "KivoProtocol/autonomy/computer_use_memory.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseMacMemory);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseReplayFrame);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseDryRunPlan);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseProofItem);
SUPPORT_JSON_DEFINE(KivoAutonomyComputerUseRemoteApprovalHandoff);

}  // namespace kivo
