// May these classes of data go to this destination now, and in what form? A fixed, ordered chain
// of rules over a routing request and the caller's current time: malformed or expired requests
// are refused first, data staying on this Mac is allowed, secrets never leave it, each outside
// destination has its own gate, and leaving needs explicit consent (support data only redacted).
#pragma once

#include "KivoProtocol/operator/data_routing.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoDataRoutingPolicy {
  KivoDataRoutingPolicy() = delete;

  // The evaluation of `request` at `now`; never fails, and the same inputs give the same answer.
  static KivoDataRoutingEvaluation evaluate(const KivoDataRoutingRequest& request, support::Date now);

  static bool isLocalDestination(KivoDataDestination destination);
  static KivoDataLocality locality(KivoDataDestination destination);
};

}  // namespace kivo
