/*
 * Holds the out-of-line JSON and record-member definitions of the task summary, with equality
 * decided by canonical comparison.
 */
#include "KivoProtocol/autonomy/task_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyTaskSummary);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoAutonomyTaskSummary);
bool operator==(const KivoAutonomyTaskSummary& a, const KivoAutonomyTaskSummary& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
