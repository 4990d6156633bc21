/*
 * Defines the JSON coding that the header declares for the summary.
 */
#include "KivoProtocol/surfaces/web_operator_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoWebOperatorSummary);

}  // namespace kivo
