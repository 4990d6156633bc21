/*
 * Defines the JSON coding that the header declares for both records.
 */
#include "KivoProtocol/operator/plugin_guardian_policy.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPluginSummary);
SUPPORT_JSON_DEFINE(KivoGuardianPolicySummary);

}  // namespace kivo
