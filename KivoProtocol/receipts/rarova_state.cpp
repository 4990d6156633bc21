/*
 * Supplies the JSON definitions for the four parts of the studio snapshot and the state holding
 * them.
 */
#include "KivoProtocol/receipts/rarova_state.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoRarovaContext);
SUPPORT_JSON_DEFINE(KivoRarovaBuildSummary);
SUPPORT_JSON_DEFINE(KivoRarovaRepoSummary);
SUPPORT_JSON_DEFINE(KivoRarovaModelRecommendation);
SUPPORT_JSON_DEFINE(KivoRarovaState);

}  // namespace kivo
