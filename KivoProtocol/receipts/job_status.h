// The status of one autonomous job. Its approval case is written "waiting_approval", unlike the
// task status's "awaiting_approval"; neither enumeration accepts the other's word.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyJobStatus,
                         (queued, "queued"),
                         (planning, "planning"),
                         (running, "running"),
                         (waitingApproval, "waiting_approval"),
                         (verifying, "verifying"),
                         (partial, "partial"),
                         (completed, "completed"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// Queued through verifying; a partial or finished job is not live.
constexpr bool isLiveWork(KivoAutonomyJobStatus status) {
  using enum KivoAutonomyJobStatus;
  return status == queued || status == planning || status == running || status == waitingApproval ||
         status == verifying;
}

}  // namespace kivo
