/*
 * Supplies the JSON coding that the header declares for handoff notes.
 */
#include "KivoProtocol/tasks/task_handoff.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoTaskHandoff);

}  // namespace kivo
