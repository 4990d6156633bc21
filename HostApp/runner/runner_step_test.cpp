#include "HostApp/runner/runner_step.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace korvane {
namespace {

using kivo::runner::RunnerCleanupState;
using kivo::runner::RunnerEffectState;
using kivo::runner::RunnerLeaseRetentionClass;
using kivo::runner::RunnerLeaseState;

RunnerHostRun started() {
  RunnerHostRun run;
  run.invocationSent = true;
  run.descendantsEnded = true;
  return run;
}

// A run that gave no result leaves a lease that says whether anything can still be running: only
// when the end of the runner host and of what it left behind is not known does it stay unresolved.
TEST(RunnerStepLease, ARunWithoutAResultIsResolvedOnceEverythingItStartedHasEnded) {
  struct Case {
    const char* name;
    RunnerHostRun run;
    RunnerLeaseState state;
    RunnerCleanupState cleanup;
    RunnerEffectState effect;
    RunnerLeaseRetentionClass retention;
    bool cancellationRequested;
  };
  RunnerHostRun notSent;
  RunnerHostRun watchdog = started();
  watchdog.watchdogFired = true;
  watchdog.status = SIGKILL;
  RunnerHostRun interrupted = started();
  interrupted.forwardedSignal = SIGINT;
  interrupted.status = SIGKILL;
  RunnerHostRun cancelAfter = started();
  cancelAfter.cancelSent = true;
  cancelAfter.status = SIGTERM;
  RunnerHostRun killedByOthers = started();
  killedByOthers.status = SIGKILL;
  killedByOthers.leftoversEnded = 1;
  RunnerHostRun noInvocation = started();
  noInvocation.exited = true;
  noInvocation.status = 64;
  RunnerHostRun unknownEnd = started();
  unknownEnd.descendantsEnded = false;
  const Case cases[] = {
      {"the invocation never arrived", notSent, RunnerLeaseState::failed, RunnerCleanupState::notRequested,
       RunnerEffectState::none, RunnerLeaseRetentionClass::terminal, false},
      {"the watchdog ended it", watchdog, RunnerLeaseState::failed, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"a signal to korvane ended it", interrupted, RunnerLeaseState::cancelled, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"a requested cancellation ended it", cancelAfter, RunnerLeaseState::cancelled, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"killed by someone else, a leftover ended", killedByOthers, RunnerLeaseState::failed,
       RunnerCleanupState::hardStop, RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, false},
      {"it read no invocation", noInvocation, RunnerLeaseState::failed, RunnerCleanupState::verified,
       RunnerEffectState::none, RunnerLeaseRetentionClass::terminal, false},
      {"its end could not be established", unknownEnd, RunnerLeaseState::unresolved, RunnerCleanupState::unresolved,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::unresolved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivo::runner::RunnerLeaseRecord lease;
    lease.state = RunnerLeaseState::running;
    lease.revision = 2;
    lease.lastEventSequence = 2;
    const support::Date at = support::Date::now();
    closeLeaseWithoutResult(lease, "the reason", c.run, at);
    EXPECT_EQ(lease.state, c.state);
    EXPECT_EQ(lease.cleanup.state, c.cleanup);
    EXPECT_EQ(lease.effect.state, c.effect);
    EXPECT_EQ(lease.effect.verification, "the reason");
    EXPECT_EQ(lease.retentionClass, c.retention);
    EXPECT_EQ(lease.cancellation.requested, c.cancellationRequested);
    EXPECT_EQ(lease.revision, 3u);
    EXPECT_EQ(lease.lastEventSequence, 3u);
    EXPECT_EQ(lease.terminalAt, at);
  }
}

}  // namespace
}  // namespace korvane
