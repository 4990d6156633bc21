/*
 * Defines the JSON support its header declares for both verification records.
 */
#include "KivoProtocol/tasks/task_verification.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoTaskVerificationRequirement);
SUPPORT_JSON_DEFINE(KivoTaskVerificationResult);

}  // namespace kivo
