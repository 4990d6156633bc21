/*
 * Defines the JSON coding of the five panel structs, including the readiness check that is nested
 * inside the readiness summary.
 */
#include "KivoProtocol/autonomy/session_panels.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyReasoningStep);
SUPPORT_JSON_DEFINE(KivoAutonomySessionBrief);
SUPPORT_JSON_DEFINE(KivoAutonomyReadinessCheck);
SUPPORT_JSON_DEFINE(KivoAutonomyReadinessSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyControlConsoleSummary);

}  // namespace kivo
