#include "Brannic/core/captured_command.h"

#include <poll.h>
#include <signal.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <memory>

#include "Brannic/core/child_supervision.h"
#include "Brannic/core/output_capture.h"
#include "Brannic/core/output_redaction.h"
#include "Brannic/core/working_directory.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"

namespace brannic {
namespace {

namespace dispatch = platform::dispatch;
using Clock = SupervisionClock;
using ostrel::RunnerCancellationCleanup;
using ostrel::RunnerCancellationEffect;

constexpr auto kFinalReapWait = std::chrono::seconds(1);

Clock::time_point deadlineAfter(std::int64_t milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// One pass of waiting: up to one poll interval, ended early when the child exits (its process
// descriptor turns readable) or either output pipe has bytes, so that neither the exit nor a
// full pipe waits out the interval.
void waitForActivity(int processDescriptor, const RunnerHostOutputCapture& output,
                     const RunnerHostOutputCapture& error) {
  std::array<pollfd, 3> entries{};
  nfds_t count = 0;
  if (processDescriptor >= 0) entries[count++] = pollfd{processDescriptor, POLLIN, 0};
  for (const RunnerHostOutputCapture* capture : {&output, &error}) {
    if (!capture->reachedEnd()) entries[count++] = pollfd{capture->fd(), POLLIN, 0};
  }
  (void)::poll(entries.data(), count, static_cast<int>(kSupervisionPollInterval.count()));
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
    auto source = dispatch::SignalSource::start({SIGTERM}, queue,
                                                [controller](int) { controller->requestCancellation(); });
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

void writeStandardInput(ChildInputChannel& channel, std::string_view bytes, Clock::time_point deadline) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (Clock::now() >= deadline) break;
    const std::size_t chunk = std::min(kInputChunkBytes, bytes.size() - offset);
    platform::fs::Result<std::size_t> written = channel.writeSome(bytes.substr(offset, chunk));
    if (written) {
      offset += *written;
    } else if (written.error().code == EAGAIN || written.error().code == EWOULDBLOCK) {
      channel.waitWritable(kSupervisionPollInterval);
    } else {
      break;
    }
  }
  channel.close();
}

void feedStandardInput(const RunnerHostCommandDescriptor& descriptor, std::shared_ptr<ChildInputChannel> channel,
                       RunnerHostChildController& controller) {
  if (!descriptor.stdin) {
    controller.closeInput();
    return;
  }
  auto bytes = std::make_shared<const std::string>(descriptor.stdin->view());
  const Clock::time_point deadline = deadlineAfter(descriptor.deadlineMilliseconds);
  dispatch::globalQueue().async([channel = std::move(channel), bytes, deadline] {
    writeStandardInput(*channel, *bytes, deadline);
  });
}

bool drainBoth(RunnerHostOutputCapture& output, RunnerHostOutputCapture& error) {
  return output.drain(kOutputDrainBudget) && error.drain(kOutputDrainBudget);
}

// The child's identity could not be read while it runs: no later signal could be checked, so
// it is stopped now, while its pid is certainly still its own (it has not been reaped).
RunnerHostExecutionResult stopUnidentifiedChild(const CapturedCommand& command, RunnerHostSpawnedProcess& process,
                                                const std::optional<RunnerHostProcessGroup>& group) {
  const pid_t pid = process.processIdentifier();
  if (group) (void)platform::process::signalProcessGroup(group->processGroupID, SIGKILL);
  (void)platform::process::signalProcess(pid, SIGKILL);
  RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::unresolved;
  if (process.waitForExitUntil(Clock::now() + kFinalReapWait) && group &&
      waitForProcessGroupExit(*group, Clock::now() + kGroupEmptyWait)) {
    cleanup = RunnerCancellationCleanup::observed;
  }
  return RunnerHostExecutionResult::refusal(command.invocation, "spawn_failed", std::string(kChildIdentityUnreadable),
                                            cleanup, RunnerCancellationEffect::unknown);
}

struct RunOutcome {
  RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::unresolved;
  bool interrupted = false;
  bool captureFailed = false;
};

RunOutcome superviseUntilEnd(Clock::time_point deadline, RunnerHostSpawnedProcess& process,
                             int processDescriptor, const TerminationWatch& termination,
                             const std::optional<RunnerHostProcessGroup>& group,
                             RunnerHostChildController& controller, RunnerHostOutputCapture& output,
                             RunnerHostOutputCapture& error) {
  RunOutcome outcome;
  bool cancelled = false;
  while (process.isRunning()) {
    if (Clock::now() >= deadline) break;
    if (!outcome.captureFailed && !drainBoth(output, error)) {
      controller.requestCancellation();
      outcome.captureFailed = true;
    }
    if (controller.cancellationRequested()) {
      cancelled = true;
      break;
    }
    waitForActivity(processDescriptor, output, error);
    termination.serve();
  }
  // A cancellation that stopped the child before the loop looked again is still a cancellation.
  cancelled = cancelled || controller.cancellationRequested();
  if (process.isRunning() && Clock::now() >= deadline) {
    controller.requestCancellation();
    outcome.cleanup = controller.terminate();
    outcome.interrupted = true;
  } else if (cancelled) {
    outcome.cleanup = controller.terminate();
    outcome.interrupted = true;
  } else if (group) {
    outcome.cleanup =
        processGroupHasMembers(*group) ? RunnerCancellationCleanup::unresolved : RunnerCancellationCleanup::observed;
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
  // Every pipe end below has one owner and is closed exactly once, on every path out.
  auto input = platform::process::makePipe();
  auto output = platform::process::makePipe();
  auto error = platform::process::makePipe();
  if (!input || !output || !error) {
    return early("capture_setup_failed", kCaptureSetupFailed, RunnerCancellationCleanup::notNeeded,
                 RunnerCancellationEffect::none);
  }
  platform::fs::UniqueFd outputWrite = std::move(output->writeEnd);
  platform::fs::UniqueFd errorWrite = std::move(error->writeEnd);
  auto outputCapture = RunnerHostOutputCapture::make(std::move(output->readEnd), descriptor.outputLimitBytes);
  auto errorCapture = RunnerHostOutputCapture::make(std::move(error->readEnd), descriptor.outputLimitBytes);
  if (!outputCapture || !errorCapture) {
    return early("capture_setup_failed", kCaptureSetupFailed, RunnerCancellationCleanup::notNeeded,
                 RunnerCancellationEffect::none);
  }

  // One deadline from before the spawn: a child held between its creation and its exec spends
  // the command's time too.
  const Clock::time_point deadline = deadlineAfter(descriptor.deadlineMilliseconds);
  auto spawned = spawnChild(command.executable, command.arguments, command.environment, directory->get(),
                            input->readEnd.get(), outputWrite.get(), errorWrite.get(), deadline);
  // From here end of file on an output pipe means every holder of its write end closed it.
  directory.reset();
  input->readEnd.reset();
  outputWrite.reset();
  errorWrite.reset();
  if (const auto* failure = std::get_if<RunnerHostSpawnError>(&spawned)) {
    if (failure->kind == RunnerHostSpawnError::Kind::spawnFailed && failure->errorNumber == ETIMEDOUT) {
      // Killed and reaped before its exec: nothing of the command ran.
      return early("cancelled", kDeadlineBeforeStart, RunnerCancellationCleanup::observed,
                   RunnerCancellationEffect::none);
    }
    return early("spawn_failed", failure->description(), RunnerCancellationCleanup::unresolved,
                 RunnerCancellationEffect::unknown);
  }
  const std::shared_ptr<RunnerHostSpawnedProcess> process = std::get<0>(spawned);
  const pid_t pid = process->processIdentifier();

  // The group first: a child that has already exited still answers it until it is reaped.
  const std::optional<RunnerHostProcessGroup> group = ownProcessGroup(pid);
  const std::optional<RunnerHostChildIdentity> identity = command.readIdentity(pid);
  auto channel = std::make_shared<ChildInputChannel>(std::move(input->writeEnd));
  auto controller = std::make_shared<RunnerHostChildController>();
  controller->install(process, identity, group, channel);
  if (!identity && process->isRunning()) {
    controller->closeInput();
    return stopUnidentifiedChild(command, *process, group);
  }

  // Readable once the child has exited; without one the wait falls back to the poll interval.
  platform::fs::Result<platform::fs::UniqueFd> processDescriptor = platform::process::openProcessDescriptor(pid);
  TerminationWatch termination(controller);
  feedStandardInput(descriptor, std::move(channel), *controller);
  RunOutcome outcome = superviseUntilEnd(deadline, *process, processDescriptor ? processDescriptor->get() : -1,
                                         termination, group, *controller, *outputCapture, *errorCapture);
  if (!drainBoth(*outputCapture, *errorCapture)) outcome.captureFailed = true;
  termination.cancel();
  controller->closeInput();

  // A child that survived the teardown is waited for a bounded time only; without a status
  // the result carries no exit code.
  process->waitForExitUntil(Clock::now() + kFinalReapWait);
  const std::optional<int> status = process->status();

  RunnerHostExecutionResult result = RunnerHostExecutionResult::start(command.invocation);
  result.stdout = outputText(outputCapture->bytes());
  result.stderr = outputText(errorCapture->bytes());
  result.outputTruncated = outputCapture->truncated() || errorCapture->truncated();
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
