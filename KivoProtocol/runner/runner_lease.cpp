/*
 * Defines, in one translation unit, the JSON support that the header declares for each of its
 * record structs.
 */
#include "KivoProtocol/runner/runner_lease.h"

#include "Support/json/codec.h"

namespace kivo::runner {

SUPPORT_JSON_DEFINE(RunnerHelperIdentity);
SUPPORT_JSON_DEFINE(RunnerCancellationState);
SUPPORT_JSON_DEFINE(RunnerCleanupEvidence);
SUPPORT_JSON_DEFINE(RunnerEffectEvidence);
SUPPORT_JSON_DEFINE(RunnerLeaseRecord);
SUPPORT_JSON_DEFINE(RunnerCancellationReceipt);

}  // namespace kivo::runner
