/*
 * Defines the JSON coding that the header declares for the cancellation request and response.
 */
#include "KivoProtocol/runner/plan_cancellation_request.h"

#include "Support/json/codec.h"

namespace kivo::runner {

SUPPORT_JSON_DEFINE(RunnerProcessCancellationRequest);
SUPPORT_JSON_DEFINE(RunnerProcessCancellationResponse);

}  // namespace kivo::runner
