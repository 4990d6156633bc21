/*
 * Translates outcomes of the shared process layer into what the runner host reports, and drives
 * the cancellation of one child. The conversions keep no state, and their fallback stands after
 * the switch. The controller's mutex guards its flag alone; signals and teardown go to the shared
 * child outside the lock.
 */
#include "Brannic/core/child_supervision.h"

#include <signal.h>
#include <sys/wait.h>

namespace brannic {

namespace process = platform::process;
using kivo::runner::RunnerCancellationCleanup;

// The setup stages become fixed sentences and drop the failure's code. Only request and spawn keep
// it, so a spawn with ENOENT reads "errno 2".
RunnerHostSpawnError RunnerHostSpawnError::of(const process::SpawnFailure& failure) {
  const auto setupFailed = [](std::string text) { return RunnerHostSpawnError{Kind::setupFailed, std::move(text), 0}; };
  switch (failure.stage) {
    case process::SpawnStage::prepareFileActions: return setupFailed("Unable to initialize spawn file actions.");
    case process::SpawnStage::bindDescriptors: return setupFailed("Unable to bind spawn descriptors.");
    case process::SpawnStage::closeDescriptors: return setupFailed("Unable to close inherited spawn descriptor.");
    case process::SpawnStage::prepareAttributes: return setupFailed("Unable to initialize spawn attributes.");
    case process::SpawnStage::configureAttributes: return setupFailed("Unable to configure spawn session isolation.");
    case process::SpawnStage::request:
    case process::SpawnStage::spawn: break;
  }
  return RunnerHostSpawnError{Kind::spawnFailed, {}, failure.code};
}

std::string RunnerHostSpawnError::description() const {
  if (kind == Kind::setupFailed) return text;
  return "posix_spawn failed with errno " + std::to_string(errorNumber) + ".";
}

int exitStatusFromWaitStatus(int waitStatus) noexcept {
  // For example, an exit with code 3 gives 3, and a death by SIGTERM gives 128 + 15 = 143.
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

std::optional<int> exitStatusOf(const process::WaitResult& result) noexcept {
  switch (result.state) {
    case process::WaitResult::State::reaped: return exitStatusFromWaitStatus(result.status);
    case process::WaitResult::State::failed: return 1;
    case process::WaitResult::State::running: break;
  }
  return std::nullopt;
}

RunnerCancellationCleanup cleanupOf(process::Teardown teardown) noexcept {
  switch (teardown) {
    case process::Teardown::observed: return RunnerCancellationCleanup::observed;
    case process::Teardown::hardStopped: return RunnerCancellationCleanup::hardStopped;
    case process::Teardown::unresolved: break;
  }
  return RunnerCancellationCleanup::unresolved;
}

// The flag is set before the signal goes out, so a thread that sees the child end from this
// SIGTERM finds the cancellation already recorded.
void RunnerHostChildController::requestCancellation() {
  {
    const std::lock_guard guard(lock_);
    cancellationRequested_ = true;
  }
  (void)child_->signal(SIGTERM);
}

bool RunnerHostChildController::cancellationRequested() const {
  const std::lock_guard guard(lock_);
  return cancellationRequested_;
}

// Leaves the flag alone: a teardown for another reason does not make cancellationRequested() true.
RunnerCancellationCleanup RunnerHostChildController::terminate() {
  return cleanupOf(child_->tearDown(kChildStopTimings).cleanup);
}

}  // namespace brannic
