/*
 * Holds the JSON definitions for the trail and its two summaries, and the trail's equality, which
 * the header only declares.
 */
#include "KivoProtocol/receipts/agent_trail.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyExecutionStepSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyVerificationSummary);
SUPPORT_JSON_DEFINE(KivoAutonomyAgentTrail);

bool operator==(const KivoAutonomyAgentTrail& a, const KivoAutonomyAgentTrail& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
