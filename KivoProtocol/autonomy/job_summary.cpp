/*
 * Defines the JSON coding of job summaries and their task rows.
 */
#include "KivoProtocol/autonomy/job_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyJobTaskSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyJobSummary);

}  // namespace kivo
