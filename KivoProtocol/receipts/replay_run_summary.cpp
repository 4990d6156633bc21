/*
 * Answers two questions about a run and supplies its JSON form and equality. The work-receipt
 * answer rests on the mode alone, while the answer-only test leaves at the first sign of work.
 */
#include "KivoProtocol/receipts/replay_run_summary.h"

#include "KivoProtocol/receipts/work_receipt_projection.h"
#include "Support/json/codec.h"

namespace kivo {

bool KivoReplayRunSummary::isWorkReceipt() const { return KivoWorkReceiptProjection::isWorkReceipt(mode); }

bool KivoReplayRunSummary::isAnswerOnly() const {
  if (isRecommendationOnly.value_or(false)) return false;
  if (status != KivoReplayRunStatus::success) return false;
  if (mode != KivoReplayRunMode::chat && mode != KivoReplayRunMode::agentReady) return false;
  // An absent list is no proof that no tool ran, so it fails too.
  if (!toolNames || !toolNames->empty()) return false;
  if (verificationStatus && *verificationStatus != KivoReplayVerificationStatus::unavailable) return false;
  return commands.empty() && changedFiles.empty() && warningCount == 0;
}

SUPPORT_JSON_DEFINE(KivoReplayRunSummary);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoReplayRunSummary);
bool operator==(const KivoReplayRunSummary& a, const KivoReplayRunSummary& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
