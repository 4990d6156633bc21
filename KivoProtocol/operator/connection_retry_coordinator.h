// The reconnect state machine of one peer link. It records what happened to the link and plans
// the next attempt (route, attempt number, wait); it never attempts, sleeps or reads the clock:
// every operation takes the caller's current time. A plain value the host application may
// persist as JSON; decoded values are used as they are, and no operation fails.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>

#include "KivoProtocol/operator/connection_retry_policy.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoConnectionRetryCoordinator {
  KivoConnectionRetryPolicy policy;  // fixed at creation, not clamped again
  KivoConnectionRetryPhase phase = KivoConnectionRetryPhase::idle;
  KivoConnectionNetworkPath networkPath = KivoConnectionNetworkPath::unavailable;
  std::optional<support::Date> startedAt;  // the current reconnect window opened then
  std::optional<support::Date> connectedAt;
  std::optional<support::Date> lastAttemptAt;  // last attempt on either route, or last connection
  std::optional<KivoConnectionRoute> lastRoute;
  std::int64_t localAttempts = 0;
  std::int64_t remoteAttempts = 0;

  // A coordinator in its initial state: idle, path unavailable, no window, counts 0.
  static KivoConnectionRetryCoordinator make(const KivoConnectionRetryPolicy& policy);

  // Opens a new reconnect window at `now`.
  void start(support::Date now, KivoConnectionNetworkPath path);
  // Records a network path change.
  void update(KivoConnectionNetworkPath path, support::Date now);
  // Records that the caller started an attempt on `route` (opening a window first if none is open).
  void noteAttempt(KivoConnectionRoute route, support::Date now);
  void noteConnected(KivoConnectionRoute route, support::Date now);
  // Records the loss of the link; a lost connection opens a new window at `now`.
  void noteDisconnected(support::Date now);
  // The next attempt to make, or nothing (not in idle or discovering, no usable path, the window
  // elapsed, or both routes used up). Changes nothing.
  std::optional<KivoConnectionRetryPlan> nextPlan(support::Date now, bool remoteConfigured) const;

  bool operator==(const KivoConnectionRetryCoordinator&) const = default;

 private:
  bool windowElapsed(support::Date now) const;
};
BOOST_DESCRIBE_STRUCT(KivoConnectionRetryCoordinator, (),
                      (policy, phase, networkPath, startedAt, connectedAt, lastAttemptAt, lastRoute, localAttempts,
                       remoteAttempts))
SUPPORT_JSON_DECLARE(KivoConnectionRetryCoordinator);

}  // namespace kivo
