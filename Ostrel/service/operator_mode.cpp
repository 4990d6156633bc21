/*
 * Generates the JSON coding functions that the header declares for OperatorMode.
 */
#include "Ostrel/service/operator_mode.h"

#include "Support/json/codec.h"

namespace ostrel {

SUPPORT_JSON_DEFINE(OperatorMode);

}  // namespace ostrel
