// The timing constants with which the host application re-establishes a lost peer link: the
// reconnect window, the first wait and backoff of the local and remote routes, attempt maxima and
// the live link's heartbeat and idle limits; plus the vocabulary and the plan the retry
// coordinator answers with. Plain values; the waits are pure functions that accept every input.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoConnectionNetworkPath,
                         (wifi, "wifi"),
                         (cellular, "cellular"),
                         (wired, "wired"),
                         (other, "other"),
                         (unavailable, "unavailable"));

SUPPORT_JSON_STRING_ENUM(KivoConnectionRoute, (localPeer, "localPeer"), (remoteEndpoint, "remoteEndpoint"));

SUPPORT_JSON_STRING_ENUM(KivoConnectionRetryPhase,
                         (idle, "idle"),
                         (discovering, "discovering"),
                         (waitingForNetwork, "waitingForNetwork"),
                         (connected, "connected"),
                         (exhausted, "exhausted"));

// All intervals in seconds. Only `make` clamps; direct assignment and decoding store values as given.
struct KivoConnectionRetryPolicy {
  double retryWindow = 300;
  double localInitialDelay = 15;
  double remoteFallbackDelay = 9;
  double maximumDelay = 60;  // ceiling of backed-off waits; the first wait of a route is not capped
  double backoffMultiplier = 2.0;
  std::int64_t maximumLocalAttempts = 8;
  std::int64_t maximumRemoteAttempts = 5;
  double heartbeatInterval = 20;  // carried for the host application
  double idleTimeout = 75;        // carried for the host application

  // Delays at least 0, multiplier at least 1, maxima at least 0, heartbeat at least 1, idle
  // timeout at least the heartbeat; a value that is not a number takes the lower bound.
  static KivoConnectionRetryPolicy make(double retryWindow, double localInitialDelay, double remoteFallbackDelay,
                                        double maximumDelay, double backoffMultiplier,
                                        std::int64_t maximumLocalAttempts, std::int64_t maximumRemoteAttempts,
                                        double heartbeatInterval, double idleTimeout);
  // 300 s window, 15 s local and 9 s remote first waits, 60 s ceiling, doubling, 8 and 5
  // attempts, 20 s heartbeat, 75 s idle timeout.
  static const KivoConnectionRetryPolicy& defaultPolicy();

  // The wait before attempt `attempt` on `route`: the route's first wait up to attempt 1, then
  // that wait grown by the multiplier per attempt, up to `maximumDelay`. A first wait of 0 stays 0.
  double delay(KivoConnectionRoute route, std::int64_t attempt) const;
  // The first wait before the remote endpoint is tried on `path`, at most `remoteFallbackDelay`.
  double initialRemoteDelay(KivoConnectionNetworkPath path) const;

  bool operator==(const KivoConnectionRetryPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoConnectionRetryPolicy, (),
                      (retryWindow, localInitialDelay, remoteFallbackDelay, maximumDelay, backoffMultiplier,
                       maximumLocalAttempts, maximumRemoteAttempts, heartbeatInterval, idleTimeout))
SUPPORT_JSON_DECLARE(KivoConnectionRetryPolicy);

// The next attempt the coordinator proposes: the route, its 1-based attempt number in the
// current window, and the seconds to wait from the planning moment (never negative).
class KivoConnectionRetryPlan {
 public:
  KivoConnectionRetryPlan(KivoConnectionRoute route, std::int64_t attempt, double delay);

  KivoConnectionRoute route() const { return route_; }
  std::int64_t attempt() const { return attempt_; }
  double delay() const { return delay_; }

  bool operator==(const KivoConnectionRetryPlan&) const = default;

 private:
  KivoConnectionRoute route_;
  std::int64_t attempt_;
  double delay_;
};

}  // namespace kivo
