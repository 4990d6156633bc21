/*
 * Holds the definition of the model selection's JSON coding.
 */
#include "KivoProtocol/receipts/model_selection.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyModelSelection);

}  // namespace kivo
