/*
 * Defines the JSON coding that the header declares for the cancellation summary.
 */
#include "KivoProtocol/autonomy/run_cancellation_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoRunCancellationSummary);

}  // namespace kivo
