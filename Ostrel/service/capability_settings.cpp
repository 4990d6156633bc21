/*
 * Defines the JSON coding that the header only declares for the switches.
 */
#include "Ostrel/service/capability_settings.h"

#include "Support/json/codec.h"

namespace ostrel {

SUPPORT_JSON_DEFINE(OperatorCapabilitySettings);

}  // namespace ostrel
