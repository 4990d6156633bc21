/*
 * Holds the out-of-line JSON definitions for the watcher and skill summaries.
 */
#include "KivoProtocol/autonomy/watcher_skill.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyWatcherSummary);
SUPPORT_JSON_DEFINE(KivoAutonomySkillSummary);

}  // namespace kivo
