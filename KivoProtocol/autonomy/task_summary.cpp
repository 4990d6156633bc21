#include "KivoProtocol/autonomy/task_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyTaskSummary);

}  // namespace kivo
