/*
 * Defines the JSON support its header declares for rollback steps.
 */
#include "KivoProtocol/tasks/task_rollback_operation.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoTaskRollbackOperation);

}  // namespace kivo
