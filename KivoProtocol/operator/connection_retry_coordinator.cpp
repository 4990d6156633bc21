/*
 * Keeps the retry state of a link as timestamps, counts and a phase, and derives the next attempt
 * from them on request. Reported events change the state; planning reads it and compares the
 * moments at which the local and the remote route fall due. The open window ties these together:
 * its start is the base for first attempts and for deciding when to give up, and opening a new one
 * clears the counts.
 */
#include "KivoProtocol/operator/connection_retry_coordinator.h"

#include <limits>

#include "Support/json/codec.h"

namespace kivo {
namespace {

using Phase = KivoConnectionRetryPhase;
using Path = KivoConnectionNetworkPath;
using Route = KivoConnectionRoute;

// The delay is in seconds from now until the attempt is due and is negative once it is overdue.
struct Candidate {
  Route route;
  std::int64_t attempt;
  double delay;
};

}  // namespace

KivoConnectionRetryCoordinator KivoConnectionRetryCoordinator::make(const KivoConnectionRetryPolicy& policy) {
  KivoConnectionRetryCoordinator coordinator;
  coordinator.policy = policy;
  return coordinator;
}

// The end of the window counts as elapsed: with a window of 300 seconds, 299 is inside and 300 is
// not. Without an open window the answer is false.
bool KivoConnectionRetryCoordinator::windowElapsed(support::Date now) const {
  return startedAt && now.timeIntervalSince(*startedAt) >= policy.retryWindow;
}

// Clears whatever belonged to the previous window, so waits and attempt numbers begin again. The
// policy is kept.
void KivoConnectionRetryCoordinator::start(support::Date now, KivoConnectionNetworkPath path) {
  phase = path == Path::unavailable ? Phase::waitingForNetwork : Phase::discovering;
  networkPath = path;
  startedAt = now;
  connectedAt.reset();
  lastAttemptAt.reset();
  lastRoute.reset();
  localAttempts = 0;
  remoteAttempts = 0;
}

void KivoConnectionRetryCoordinator::update(KivoConnectionNetworkPath path, support::Date now) {
  networkPath = path;
  // A live connection keeps its phase, but the path is stored first because a later disconnect
  // decides by it.
  if (phase == Phase::connected) return;
  if (path == Path::unavailable) {
    phase = Phase::waitingForNetwork;
    return;
  }
  // Without a window there is nothing to resume, so the phase stays as it was, waiting for the
  // network included, until a window is opened.
  if (!startedAt) return;
  phase = windowElapsed(now) ? Phase::exhausted : Phase::discovering;
}

void KivoConnectionRetryCoordinator::noteAttempt(KivoConnectionRoute route, support::Date now) {
  if (phase == Phase::connected) return;
  // Has to come before the fields below are set, since opening a window clears the last attempt
  // and the counts.
  if (!startedAt) start(now, networkPath);
  lastAttemptAt = now;
  lastRoute = route;
  // A decoded count may already stand at the largest value; it stays there rather than wrap.
  std::int64_t& count = route == Route::remoteEndpoint ? remoteAttempts : localAttempts;
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
}

// The window's start and the counts are left in place; losing the connection replaces them.
void KivoConnectionRetryCoordinator::noteConnected(KivoConnectionRoute route, support::Date now) {
  phase = Phase::connected;
  connectedAt = now;
  lastAttemptAt = now;
  lastRoute = route;
}

void KivoConnectionRetryCoordinator::noteDisconnected(support::Date now) {
  if (phase == Phase::connected) {
    start(now, networkPath);
    return;
  }
  connectedAt.reset();
  const Phase waiting = networkPath == Path::unavailable ? Phase::waitingForNetwork : Phase::idle;
  if (!startedAt) {
    phase = waiting;
    return;
  }
  phase = networkPath == Path::unavailable ? Phase::waitingForNetwork : Phase::discovering;
  // Comes last so that an elapsed window outweighs an unavailable path. A path update decides the
  // other way round and waits for the network first.
  if (windowElapsed(now)) phase = Phase::exhausted;
}

std::optional<KivoConnectionRetryPlan> KivoConnectionRetryCoordinator::nextPlan(support::Date now,
                                                                                bool remoteConfigured) const {
  if ((phase != Phase::idle && phase != Phase::discovering) || networkPath == Path::unavailable) return std::nullopt;
  // Before a window is open the local route is offered at once, whatever the maxima say.
  if (!startedAt) return KivoConnectionRetryPlan(Route::localPeer, 1, 0);
  if (windowElapsed(now)) return std::nullopt;

  // Later attempts of either route are timed from the last attempt on any route.
  const support::Date lastMoment = lastAttemptAt.value_or(*startedAt);
  std::optional<Candidate> local;
  std::optional<Candidate> remote;
  // Below the maximum, so the count is below the largest value and the attempt number cannot overflow.
  if (localAttempts < policy.maximumLocalAttempts) {
    const std::int64_t attempt = localAttempts + 1;
    // The first local attempt is due when the window opens. With the default policy, a local
    // attempt at 0 and a remote one at 9 put the second local attempt at 9 + 30 = 39.
    const support::Date due =
        localAttempts == 0 ? *startedAt : lastMoment.addingTimeInterval(policy.delay(Route::localPeer, attempt));
    local = Candidate{Route::localPeer, attempt, due.timeIntervalSince(now)};
  }
  if (remoteConfigured && remoteAttempts < policy.maximumRemoteAttempts) {
    const std::int64_t attempt = remoteAttempts + 1;
    // The first remote attempt is timed from the window's start, so local attempts do not push it
    // back.
    const support::Date due = remoteAttempts == 0
                                  ? startedAt->addingTimeInterval(policy.remoteFallbackDelay)
                                  : lastMoment.addingTimeInterval(policy.delay(Route::remoteEndpoint, attempt));
    remote = Candidate{Route::remoteEndpoint, attempt, due.timeIntervalSince(now)};
  }
  // The plan raises a negative wait to 0; the local route wins ties.
  const auto wait = [](const Candidate& c) { return c.delay >= 0 ? c.delay : 0.0; };
  std::optional<Candidate> chosen = local;
  // Compares the raised waits, not the due moments. At 100, a local attempt due at 39 and a remote
  // one due at 27 both wait 0, and the local one is chosen.
  if (remote && (!local || wait(*remote) < wait(*local))) chosen = remote;
  if (!chosen) return std::nullopt;
  return KivoConnectionRetryPlan(chosen->route, chosen->attempt, wait(*chosen));
}

SUPPORT_JSON_DEFINE(KivoConnectionRetryCoordinator);

}  // namespace kivo
