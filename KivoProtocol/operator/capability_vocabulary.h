// The closed vocabulary of the capability registry, coded in JSON as raw strings; any other text
// fails to decode. So far it holds the verification strategy, which the task verification
// records also carry.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

// How the result of a capability (or of a task's verification step) is verified.
SUPPORT_JSON_STRING_ENUM(KivoCapabilityVerificationStrategy,
                         (none, "none"),
                         (stateRefresh, "state_refresh"),
                         (toolOutput, "tool_output"),
                         (receipt, "receipt"),
                         (uiObservation, "ui_observation"),
                         (buildResult, "build_result"));

}  // namespace kivo
