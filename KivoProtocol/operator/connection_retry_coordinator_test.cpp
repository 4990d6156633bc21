/*
 * Plays timed events into the retry coordinator and checks the plan or the phase after a step. A
 * script is a policy with a list of steps; one runner applies them in order to a new coordinator
 * and returns it, so a test can go on to inspect its fields. Time comes from the steps alone,
 * which makes the waits exact numbers. The coding tests then check which fields are written, how
 * damaged JSON is refused and how extreme decoded counts behave.
 */
#include "KivoProtocol/operator/connection_retry_coordinator.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Route = KivoConnectionRoute;
using Path = KivoConnectionNetworkPath;
using Phase = KivoConnectionRetryPhase;
using Plan = KivoConnectionRetryPlan;

// Scripts give their times relative to this moment, so an offset of 0 is not the zero of the
// clock.
constexpr double T = 1'000;

// One event of a script, and what the coordinator must answer right after it.
struct Step {
  // Names the coordinator call a step makes; the runner reads just the fields which that call
  // needs.
  enum Op { start, update, attempt, connected, disconnected, ask } op;
  double at;  // seconds after T
  Path path = Path::wifi;
  Route route = Route::localPeer;
  bool remoteConfigured = true;
  std::optional<Plan> plan = std::nullopt;  // checked for `ask` steps
  // Left empty, the phase is not checked. An empty plan is different: on an ask step it means that
  // no attempt may be planned.
  std::optional<Phase> phase = std::nullopt;
};

// Assumes that a remote endpoint is configured unless told otherwise, so most scripts let both
// routes compete.
Step ask(double at, std::optional<Plan> plan, bool remote = true) {
  return {.op = Step::ask, .at = at, .remoteConfigured = remote, .plan = plan};
}
Step startAt(double at, Path path = Path::wifi) { return {.op = Step::start, .at = at, .path = path}; }
// The phase, when given, is the one expected after the update, not one to set.
Step updateAt(double at, Path path, std::optional<Phase> phase = std::nullopt) {
  return {.op = Step::update, .at = at, .path = path, .phase = phase};
}
Step attemptAt(double at, Route route, std::optional<Phase> phase = std::nullopt) {
  return {.op = Step::attempt, .at = at, .route = route, .phase = phase};
}
Step connectedAt(double at, Route route) { return {.op = Step::connected, .at = at, .route = route}; }
Step disconnectedAt(double at, std::optional<Phase> phase = std::nullopt) {
  return {.op = Step::disconnected, .at = at, .phase = phase};
}

struct Script {
  std::string_view name;
  KivoConnectionRetryPolicy policy;
  std::vector<Step> steps;
};

// Applies the steps to a newly made coordinator, which is idle, has an unavailable path and has no
// window. A script that needs a window must open one with a start or an attempt.
KivoConnectionRetryCoordinator run(const Script& script) {
  auto coordinator = KivoConnectionRetryCoordinator::make(script.policy);
  std::size_t index = 0;
  for (const Step& step : script.steps) {
    const support::Date now = at(T + step.at);
    switch (step.op) {
      case Step::start: coordinator.start(now, step.path); break;
      case Step::update: coordinator.update(step.path, now); break;
      case Step::attempt: coordinator.noteAttempt(step.route, now); break;
      case Step::connected: coordinator.noteConnected(step.route, now); break;
      case Step::disconnected: coordinator.noteDisconnected(now); break;
      case Step::ask: {
        // The copy is compared after planning, which shows that asking twice at the same moment
        // gives the same answer.
        const auto before = coordinator;
        EXPECT_EQ(coordinator.nextPlan(now, step.remoteConfigured), step.plan) << script.name << " step " << index;
        EXPECT_EQ(coordinator, before) << script.name << ": planning changes nothing";
        break;
      }
    }
    // Runs after the step has been applied, for any kind of step.
    if (step.phase) {
      EXPECT_EQ(coordinator.phase, *step.phase) << script.name << " step " << index;
    }
    // Counts from 0, so the step number in a message is the position in the script's list.
    ++index;
  }
  return coordinator;
}

// Writes the maxima straight into the default policy, and the coordinator takes it as it stands; a
// maximum of 0 switches a route off once a window is open.
KivoConnectionRetryPolicy withMaxima(std::int64_t local, std::int64_t remote) {
  KivoConnectionRetryPolicy policy = KivoConnectionRetryPolicy::defaultPolicy();
  policy.maximumLocalAttempts = local;
  policy.maximumRemoteAttempts = remote;
  return policy;
}

// The default policy's numbers show in the expected plans: a window of 300 seconds, a first remote
// attempt 9 seconds after the start, then waits of 18 seconds for the second remote and 30 for the
// second local attempt.
TEST(KivoConnectionRetryCoordinator, Scripts) {
  const auto standard = KivoConnectionRetryPolicy::defaultPolicy();
  std::vector<Step> eightLocal = {startAt(0)};
  // Attempts at 0, 60 and so on up to 420. The later ones lie past the window, yet they are
  // counted and leave the phase alone, because recording an attempt does not look at the window.
  for (int i = 0; i < 8; ++i) eightLocal.push_back(attemptAt(i * 60, Route::localPeer));
  // At 600 the window has elapsed, which by itself rules out a plan.
  eightLocal.push_back(ask(600, std::nullopt, false));
  // Asking for an earlier time than the step before is allowed, as the coordinator goes by the
  // time it is given. At 299 the window is still open, so the used-up local attempts are what
  // leaves nothing to plan.
  eightLocal.push_back(ask(299, std::nullopt, false));
  // Written out because the ask helper takes no phase. Running out of attempts does not move the
  // phase to exhausted; an elapsed window does that.
  eightLocal.push_back({.op = Step::ask, .at = 299, .remoteConfigured = false, .phase = Phase::discovering});

  // The second remote attempt shows the timing: after an attempt at 9 it is due at 27, so the wait
  // is 18 when asked at 9 and 7 when asked at 20. With no local attempts allowed, the first
  // question still gets the local route because no window is open; after the start the remote
  // route is planned with its wait of 9. On an unavailable path before any window, the return of
  // the path changes nothing until an attempt opens a window at 2, from which the remote wait of 9
  // is counted.
  const Script scripts[] = {
      {"fresh answers nothing, then plans at once on a usable path",
       standard,
       {ask(0, std::nullopt), updateAt(0, Path::wifi, Phase::idle), ask(0, Plan(Route::localPeer, 1, 0))}},
      {"start plans local at once", standard, {startAt(0), ask(0, Plan(Route::localPeer, 1, 0))}},
      {"remote after the first local attempt",
       standard,
       {startAt(0), attemptAt(0, Route::localPeer), ask(0, Plan(Route::remoteEndpoint, 1, 9))}},
      {"second remote timed from the last attempt",
       standard,
       {startAt(0), attemptAt(0, Route::localPeer), attemptAt(9, Route::remoteEndpoint),
        ask(9, Plan(Route::remoteEndpoint, 2, 18)), ask(9, Plan(Route::localPeer, 2, 30), false),
        ask(20, Plan(Route::remoteEndpoint, 2, 7))}},
      {"window closes at its length",
       standard,
       {startAt(0), ask(299, Plan(Route::localPeer, 1, 0)), ask(300, std::nullopt),
        updateAt(300, Path::wifi, Phase::exhausted), ask(300, std::nullopt)}},
      {"eight local attempts and no remote", standard, eightLocal},
      {"no local attempts allowed",
       withMaxima(0, 5),
       {updateAt(0, Path::wifi), ask(0, Plan(Route::localPeer, 1, 0)), startAt(0),
        ask(0, Plan(Route::remoteEndpoint, 1, 9)), ask(0, std::nullopt, false)}},
      {"both overdue: local wins",
       standard,
       {startAt(0), attemptAt(0, Route::localPeer), attemptAt(9, Route::remoteEndpoint),
        ask(100, Plan(Route::localPeer, 2, 0))}},
      {"loss of a connection opens a new window",
       standard,
       {startAt(0), connectedAt(5, Route::localPeer), ask(5, std::nullopt), disconnectedAt(400, Phase::discovering),
        ask(400, Plan(Route::localPeer, 1, 0))}},
      {"unavailable path before any window",
       standard,
       {updateAt(0, Path::unavailable, Phase::waitingForNetwork), updateAt(1, Path::wifi, Phase::waitingForNetwork),
        ask(1, std::nullopt), attemptAt(2, Route::localPeer, Phase::discovering),
        ask(2, Plan(Route::remoteEndpoint, 1, 9))}},
      {"elapsed window: update waits, disconnect exhausts",
       standard,
       {startAt(0), updateAt(301, Path::unavailable, Phase::waitingForNetwork), disconnectedAt(302, Phase::exhausted),
        ask(302, std::nullopt)}},
      {"exhausted is left by an update inside the window",
       standard,
       {startAt(0), updateAt(0, Path::unavailable), updateAt(10, Path::cellular, Phase::discovering)}},
      {"attempt while connected changes nothing; while exhausted it counts",
       standard,
       {startAt(0), connectedAt(1, Route::remoteEndpoint), attemptAt(2, Route::localPeer, Phase::connected),
        updateAt(3, Path::unavailable, Phase::connected), updateAt(4, Path::wifi, Phase::connected)}},
      {"disconnect without a window",
       standard,
       {updateAt(0, Path::wired), disconnectedAt(1, Phase::idle), updateAt(2, Path::unavailable),
        disconnectedAt(3, Phase::waitingForNetwork)}},
      {"start on an unavailable path waits", standard, {startAt(0, Path::unavailable), ask(0, std::nullopt)}},
  };
  // The returned coordinator is not needed here, as the checks are made while the script runs.
  for (const Script& script : scripts) run(script);
}

// Looks at fields that plans and phases do not reveal, such as which timestamps survive a
// connection or its loss.
TEST(KivoConnectionRetryCoordinator, StateAfterScripts) {
  auto exhausted = run({"exhausted",
                        KivoConnectionRetryPolicy::defaultPolicy(),
                        {startAt(0), updateAt(300, Path::wifi, Phase::exhausted)}});
  // An attempt reported after the window has closed is counted but does not reopen it.
  exhausted.noteAttempt(Route::localPeer, at(T + 301));
  EXPECT_EQ(exhausted.phase, Phase::exhausted);
  EXPECT_EQ(exhausted.localAttempts, 1);

  const auto reopened =
      run({"reopened",
           KivoConnectionRetryPolicy::defaultPolicy(),
           {startAt(0), attemptAt(0, Route::localPeer), connectedAt(5, Route::localPeer), disconnectedAt(400)}});
  // The new window begins at the loss, not at the original start. Measured from the old start, 400
  // seconds would already be past the end.
  EXPECT_EQ(reopened.startedAt, at(T + 400));
  EXPECT_EQ(reopened.localAttempts, 0);
  EXPECT_FALSE(reopened.connectedAt);
  // The last attempt has to be cleared as well, or later waits would be timed from a moment before
  // the new window.
  EXPECT_FALSE(reopened.lastAttemptAt);
  EXPECT_FALSE(reopened.lastRoute);

  const auto connected =
      run({"connected",
           KivoConnectionRetryPolicy::defaultPolicy(),
           {startAt(0), attemptAt(1, Route::remoteEndpoint), connectedAt(5, Route::remoteEndpoint)}});
  EXPECT_EQ(connected.connectedAt, at(T + 5));
  // Connecting moves the last attempt from 1 to 5 seconds without adding to the count, which stays
  // at 1.
  EXPECT_EQ(connected.lastAttemptAt, at(T + 5));
  EXPECT_EQ(connected.startedAt, at(T));
  EXPECT_EQ(connected.remoteAttempts, 1);
}

TEST(KivoConnectionRetryCoordinatorCoding, FreshCoordinatorWritesFiveKeys) {
  const auto fresh = KivoConnectionRetryCoordinator::make(KivoConnectionRetryPolicy::defaultPolicy());
  const auto json = support::json::parse(support::json::encode(fresh));
  // Nine fields less the four empty optionals leaves the policy, the phase, the network path and
  // the two counts. The check is fatal, so the lookups below do not run on a different object.
  ASSERT_EQ(json.asObject()->size(), 5u);
  EXPECT_EQ(*json.find("phase")->asString(), "idle");
  EXPECT_EQ(*json.find("networkPath")->asString(), "unavailable");
  EXPECT_EQ(*json.find("localAttempts")->asInt64(), 0);
  EXPECT_EQ(*json.find("remoteAttempts")->asInt64(), 0);
  // The policy is written as an object of its own under one key, not spread among the
  // coordinator's keys.
  EXPECT_NE(json.find("policy")->find("idleTimeout"), nullptr);
  expectRoundTrips(fresh);

  // Fills the four optionals that a new coordinator leaves empty, so the two round trips together
  // cover them both absent and present.
  auto busy = run({"busy",
                   KivoConnectionRetryPolicy::defaultPolicy(),
                   {startAt(0), attemptAt(1, Route::remoteEndpoint), connectedAt(5, Route::remoteEndpoint)}});
  expectRoundTrips(busy);
  // The policy is required: a coordinator without one is refused instead of being given the
  // default.
  EXPECT_TRUE(failsAt<KivoConnectionRetryCoordinator>(R"({"phase":"idle","networkPath":"wifi","localAttempts":0,)"
                                                      R"("remoteAttempts":0})",
                                                      support::json::DecodingErrorKind::keyNotFound, "policy"));
  const std::string json0 = support::json::encode(fresh);
  std::string badPhase = json0;
  // The length 6 covers "idle" with its quotation marks. The snake case form is refused, so the
  // phase does not follow the spelling used by the capability enumerations.
  badPhase.replace(badPhase.find(R"("idle")"), 6, R"("waiting_for_network")");
  EXPECT_TRUE(
      failsAt<KivoConnectionRetryCoordinator>(badPhase, support::json::DecodingErrorKind::dataCorrupted, "phase"));
  std::string badPolicy = json0;
  // The length 17 is that of the replaced key and value. The null is reported with the nested
  // path, which shows that the policy is decoded as part of the coordinator.
  badPolicy.replace(badPolicy.find(R"("retryWindow":300)"), 17, R"("retryWindow":null)");
  EXPECT_TRUE(failsAt<KivoConnectionRetryCoordinator>(badPolicy, support::json::DecodingErrorKind::valueNotFound,
                                                      "policy.retryWindow"));
}

// Takes counts from the edges of the range, which normal use would not reach, to show that
// decoding does not correct them and that later calls cope with them.
TEST(KivoConnectionRetryCoordinator, DecodedCountsAreUsedAsTheyAre) {
  // Encodes a valid policy to splice into the text below, so the counts are the one unusual part
  // of the input.
  const std::string policy = support::json::encode(KivoConnectionRetryPolicy::defaultPolicy());
  auto coordinator = support::json::decode<KivoConnectionRetryCoordinator>(
      R"({"policy":)" + policy +
      R"(,"phase":"discovering","networkPath":"wifi","startedAt":1000,)"
      R"("localAttempts":9223372036854775807,"remoteAttempts":-3})");
  // The first attempt meets a count already at the largest 64-bit value; adding 1 would overflow,
  // which is undefined behaviour for a signed integer. The second shows that the count stays
  // there.
  coordinator.noteAttempt(Route::localPeer, at(T + 1));
  EXPECT_EQ(coordinator.localAttempts, std::numeric_limits<std::int64_t>::max());
  coordinator.noteAttempt(Route::localPeer, at(T + 2));
  EXPECT_EQ(coordinator.localAttempts, std::numeric_limits<std::int64_t>::max());
  // No local candidate past the maximum; the negative remote count plans attempt -2 with its
  // route's first wait, timed from the last attempt.
  EXPECT_EQ(coordinator.nextPlan(at(T + 2), true), Plan(Route::remoteEndpoint, -2, 9));
  // With the remote route not configured and the local count past its maximum, neither route is
  // left, although the window is open.
  EXPECT_EQ(coordinator.nextPlan(at(T + 2), false), std::nullopt);
}

}  // namespace
}  // namespace kivo
