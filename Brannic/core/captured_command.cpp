#include "Brannic/core/captured_command.h"

#include <signal.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <variant>

#include "Brannic/core/child_supervision.h"
#include "Brannic/core/output_redaction.h"
#include "Brannic/core/working_directory.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/process/supervised_child.h"

namespace brannic {

using kivo::runner_host::errorDescription;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostContractError;
using kivo::runner_host::RunnerHostExecutionResult;

namespace {

namespace dispatch = platform::dispatch;
namespace process = platform::process;
using Clock = SupervisionClock;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;

constexpr auto kFinalReapWait = std::chrono::seconds(1);

Clock::time_point deadlineAfter(std::int64_t milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// SIGTERM to the runner host asks the child to stop. The signal is blocked process-wide at
// start-up and read by a signal source: on the main thread, the main run loop's (served
// between two waits, so no worker thread is needed), elsewhere the global queue's. Where it is
// not blocked (a library caller that did not block it), no source can exist and the run goes
// on without one.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::shared_ptr<RunnerHostChildController> controller)
      : onMainLoop_(dispatch::isMainThread()) {
    const dispatch::Queue queue = onMainLoop_ ? dispatch::mainQueue() : dispatch::globalQueue();
    auto source =
        dispatch::SignalSource::start({SIGTERM}, queue, [controller](int) { controller->requestCancellation(); });
    if (source) source_.emplace(std::move(*source));
  }

  // Delivers a SIGTERM that arrived meanwhile.
  void serve() const {
    if (source_ && onMainLoop_) dispatch::RunLoop::main().runUntil(Clock::now());
  }
  void cancel() { source_.reset(); }

 private:
  bool onMainLoop_;
  std::optional<dispatch::SignalSource> source_;
};

struct RunOutcome {
  RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::unresolved;
  bool interrupted = false;
  bool captureFailed = false;
};

RunOutcome superviseUntilEnd(Clock::time_point deadline, process::SupervisedChild& child,
                             const TerminationWatch& termination, RunnerHostChildController& controller) {
  RunOutcome outcome;
  bool cancelled = false;
  while (!child.hasEnded()) {
    if (Clock::now() >= deadline) break;
    if (!outcome.captureFailed && !child.pump()) {
      controller.requestCancellation();
      outcome.captureFailed = true;
    }
    if (controller.cancellationRequested()) {
      cancelled = true;
      break;
    }
    child.waitForActivity(kSupervisionPollInterval);
    termination.serve();
  }
  // A cancellation that stopped the child before the loop looked again is still a cancellation.
  cancelled = cancelled || controller.cancellationRequested();
  if (!child.hasEnded() && Clock::now() >= deadline) {
    controller.requestCancellation();
    outcome.cleanup = controller.terminate();
    outcome.interrupted = true;
  } else if (cancelled) {
    outcome.cleanup = controller.terminate();
    outcome.interrupted = true;
  } else if (child.group()) {
    // The child has ended: reaped first, an unreaped leader no longer keeps its emptied group
    // alive, so the usual empty group is settled by one probe instead of a census of every
    // process (the census ignores exited members, so the answer is the same). Reaping later
    // returns this status.
    (void)child.reap(std::chrono::seconds(0));
    outcome.cleanup = process::processGroupHasMembers(*child.group()) ? RunnerCancellationCleanup::unresolved
                                                                      : RunnerCancellationCleanup::observed;
  }
  return outcome;
}

RunnerCancellationEffect effectOf(const RunOutcome& outcome, const std::optional<int>& status) {
  if (outcome.captureFailed || outcome.interrupted || outcome.cleanup == RunnerCancellationCleanup::unresolved) {
    return RunnerCancellationEffect::unknown;
  }
  return status == 0 ? RunnerCancellationEffect::none : RunnerCancellationEffect::partial;
}

void setError(RunnerHostExecutionResult& result, const RunOutcome& outcome, const std::optional<int>& status) {
  if (outcome.captureFailed) {
    result.errorCode = "capture_failed";
    result.errorMessage = std::string(kCaptureFailed);
  } else if (outcome.interrupted && outcome.cleanup == RunnerCancellationCleanup::unresolved) {
    result.errorCode = "teardown_unresolved";
    result.errorMessage = std::string(kTeardownUnresolved);
  } else if (outcome.interrupted) {
    result.errorCode = "cancelled";
  } else if (status != 0) {
    result.errorCode = "command_failed";
  }
}

}  // namespace

std::string outputText(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return "<binary output " + std::to_string(bytes.size()) + " bytes>";
  }
  return bytes;
}

RunnerHostExecutionResult runCapturedCommand(const CapturedCommand& command) {
  const RunnerHostCommandDescriptor& descriptor = command.descriptor;
  const auto early = [&command](std::string code, std::string_view message, RunnerCancellationCleanup cleanup,
                                RunnerCancellationEffect effect) {
    return RunnerHostExecutionResult::refusal(command.invocation, std::move(code), std::string(message), cleanup,
                                              effect);
  };

  std::optional<platform::fs::UniqueFd> directory = openWorkingDirectory(descriptor.workingRoot, descriptor.cwd);
  if (!directory) {
    return early("working_directory_rejected", errorDescription(RunnerHostContractError::invalidWorkingDirectory),
                 RunnerCancellationCleanup::unresolved, RunnerCancellationEffect::unknown);
  }
  // One deadline from before the spawn: a child held between its creation and its exec spends
  // the command's time too.
  const Clock::time_point deadline = deadlineAfter(descriptor.deadlineMilliseconds);
  process::SupervisedChildRequest request;
  request.spawn.executable = command.executable;
  request.spawn.arguments = command.arguments;
  for (const auto& [name, value] : command.environment) request.spawn.environment.push_back(name + "=" + value);
  std::sort(request.spawn.environment.begin(), request.spawn.environment.end());
  request.spawn.workingDirectory = directory->get();
  request.spawn.deadline = deadline;
  // The command never outlives the runner host, even one killed outright: this thread supervises
  // the child to its end, and the child is killed when this process goes.
  request.spawn.endWithParent = true;
  request.outputLimit = descriptor.outputLimitBytes;
  // Without input the child's input is still a pipe, closed at once.
  request.input = descriptor.stdin ? std::string(descriptor.stdin->view()) : std::string();
  request.inputDeadline = deadline;
  request.readIdentity = command.readIdentity;
  auto started = process::SupervisedChild::start(request);
  directory.reset();
  if (const auto* failure = std::get_if<process::StartFailure>(&started)) {
    switch (failure->stage) {
      case process::StartFailure::Stage::capture:
        return early("capture_setup_failed", kCaptureSetupFailed, RunnerCancellationCleanup::notNeeded,
                     RunnerCancellationEffect::none);
      case process::StartFailure::Stage::spawn:
        if (failure->code == ETIMEDOUT) {
          // Killed and reaped before its exec: nothing of the command ran.
          return early("cancelled", kDeadlineBeforeStart, RunnerCancellationCleanup::observed,
                       RunnerCancellationEffect::none);
        }
        return early("spawn_failed", RunnerHostSpawnError::of(*failure->spawn).description(),
                     RunnerCancellationCleanup::unresolved, RunnerCancellationEffect::unknown);
      case process::StartFailure::Stage::watch:
        return early("spawn_failed",
                     RunnerHostSpawnError{RunnerHostSpawnError::Kind::spawnFailed, {}, failure->code}.description(),
                     RunnerCancellationCleanup::unresolved, RunnerCancellationEffect::unknown);
      case process::StartFailure::Stage::identity:
        return early("spawn_failed", kChildIdentityUnreadable, cleanupOf(failure->cleanup),
                     RunnerCancellationEffect::unknown);
    }
  }
  const std::shared_ptr<process::SupervisedChild> child = std::get<0>(std::move(started));
  auto controller = std::make_shared<RunnerHostChildController>(child);
  TerminationWatch termination(controller);
  RunOutcome outcome = superviseUntilEnd(deadline, *child, termination, *controller);
  if (!child->pump()) outcome.captureFailed = true;
  termination.cancel();
  child->closeInput();

  // A child that survived the teardown is waited for a bounded time only; without a status
  // the result carries no exit code.
  const std::optional<int> status = exitStatusOf(child->reap(kFinalReapWait));

  RunnerHostExecutionResult result = RunnerHostExecutionResult::start(command.invocation);
  result.stdout = outputText(child->output().bytes());
  result.stderr = outputText(child->error().bytes());
  result.outputTruncated = child->output().truncated() || child->error().truncated();
  if (status) result.exitCode = *status;
  result.cleanup = outcome.cleanup;
  result.effect = effectOf(outcome, status);
  if (command.redact) {
    result.stdout = redactCommandOutput(result.stdout, descriptor.workingRoot);
    result.stderr = redactCommandOutput(result.stderr, descriptor.workingRoot);
  }
  setError(result, outcome, status);
  return result;
}

}  // namespace brannic
