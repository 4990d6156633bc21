/*
 * Defines the record's JSON coding and decides delivery readiness from the last attempt alone,
 * whatever stagedAt says.
 */
#include "KivoProtocol/queue/staged_approval_decision.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoStagedApprovalDecision);

bool KivoStagedApprovalDecision::isReadyForDelivery(support::Date at, double retryDelay) const {
  if (!lastAttemptAt) return true;
  return at.timeIntervalSince(*lastAttemptAt) >= retryDelay;
}

}  // namespace kivo
