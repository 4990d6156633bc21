/*
 * Turns nine raw timing numbers into a policy whose bounds hold, and computes reconnect waits from
 * it. The waits read the fields as they are stored, so they must also give a usable answer for a
 * policy that was decoded or assigned and never passed through the clamping. No state changes
 * after construction; the default policy is the one shared object.
 */
#include "KivoProtocol/operator/connection_retry_policy.h"

#include <algorithm>
#include <cmath>

#include "Support/json/codec.h"

namespace kivo {
namespace {

// At least `floor`; a NaN becomes `floor`.
double atLeast(double value, double floor) { return value >= floor ? value : floor; }

}  // namespace

KivoConnectionRetryPolicy KivoConnectionRetryPolicy::make(double retryWindow, double localInitialDelay,
                                                          double remoteFallbackDelay, double maximumDelay,
                                                          double backoffMultiplier, std::int64_t maximumLocalAttempts,
                                                          std::int64_t maximumRemoteAttempts, double heartbeatInterval,
                                                          double idleTimeout) {
  KivoConnectionRetryPolicy policy;
  policy.retryWindow = atLeast(retryWindow, 0);
  policy.localInitialDelay = atLeast(localInitialDelay, 0);
  policy.remoteFallbackDelay = atLeast(remoteFallbackDelay, 0);
  policy.maximumDelay = atLeast(maximumDelay, 0);
  policy.backoffMultiplier = atLeast(backoffMultiplier, 1);
  policy.maximumLocalAttempts = std::max<std::int64_t>(maximumLocalAttempts, 0);
  policy.maximumRemoteAttempts = std::max<std::int64_t>(maximumRemoteAttempts, 0);
  policy.heartbeatInterval = atLeast(heartbeatInterval, 1);
  // Compared with the heartbeat already clamped above, so that assignment must come first: a
  // heartbeat of 0.2 and an idle timeout of 0.5 both end as 1.
  policy.idleTimeout = atLeast(idleTimeout, policy.heartbeatInterval);
  return policy;
}

const KivoConnectionRetryPolicy& KivoConnectionRetryPolicy::defaultPolicy() {
  // Built once, on the first call, and shared by reference afterwards.
  static const KivoConnectionRetryPolicy policy = make(300, 15, 9, 60, 2.0, 8, 5, 20, 75);
  return policy;
}

double KivoConnectionRetryPolicy::delay(KivoConnectionRoute route, std::int64_t attempt) const {
  const double first = route == KivoConnectionRoute::localPeer ? localInitialDelay : remoteFallbackDelay;
  // Attempts 0, 1 and below share the first wait, and returning here skips the ceiling: a first
  // wait of 15 under a ceiling of 5 gives 15, then 5.
  if (attempt < 2) return first;
  // A route whose first wait is 0 keeps waiting 0: the power may overflow to infinity (or the
  // multiplier be infinite), and 0 times that would be NaN, which no ceiling catches.
  if (first == 0) return 0 < maximumDelay ? 0.0 : maximumDelay;
  // The exponent is one less than the attempt, so local attempt 3 by default waits 15 * 2^2 = 60.
  const double product = first * std::pow(backoffMultiplier, static_cast<double>(attempt - 1));
  // An infinite or NaN product fails this comparison and yields the ceiling.
  return product < maximumDelay ? product : maximumDelay;
}

double KivoConnectionRetryPolicy::initialRemoteDelay(KivoConnectionNetworkPath path) const {
  switch (path) {
    case KivoConnectionNetworkPath::wifi:
    case KivoConnectionNetworkPath::wired: return std::min(1.25, remoteFallbackDelay);
    case KivoConnectionNetworkPath::cellular: return std::min(0.15, remoteFallbackDelay);
    case KivoConnectionNetworkPath::other: return std::min(0.35, remoteFallbackDelay);
    case KivoConnectionNetworkPath::unavailable: return remoteFallbackDelay;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return remoteFallbackDelay;
}

// NaN fails the comparison too and becomes 0; the attempt number is stored unchecked.
KivoConnectionRetryPlan::KivoConnectionRetryPlan(KivoConnectionRoute route, std::int64_t attempt, double delay)
    : route_(route), attempt_(attempt), delay_(delay >= 0 ? delay : 0.0) {}

SUPPORT_JSON_DEFINE(KivoConnectionRetryPolicy);

}  // namespace kivo
