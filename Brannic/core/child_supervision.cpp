#include "Brannic/core/child_supervision.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_group.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace brannic {
namespace {

namespace process = platform::process;
using ostrel::RunnerCancellationCleanup;
using Clock = SupervisionClock;

RunnerHostSpawnError setupFailed(std::string text) {
  return RunnerHostSpawnError{RunnerHostSpawnError::Kind::setupFailed, std::move(text), 0};
}

RunnerHostSpawnError spawnFailed(int errorNumber) {
  return RunnerHostSpawnError{RunnerHostSpawnError::Kind::spawnFailed, {}, errorNumber};
}

RunnerHostSpawnError spawnError(const process::SpawnFailure& failure) {
  switch (failure.stage) {
    case process::SpawnStage::prepareFileActions:
      return setupFailed("Unable to initialize spawn file actions.");
    case process::SpawnStage::bindDescriptors:
      return setupFailed("Unable to bind spawn descriptors.");
    case process::SpawnStage::closeDescriptors:
      return setupFailed("Unable to close inherited spawn descriptor.");
    case process::SpawnStage::prepareAttributes:
      return setupFailed("Unable to initialize spawn attributes.");
    case process::SpawnStage::configureAttributes:
      return setupFailed("Unable to configure spawn session isolation.");
    case process::SpawnStage::request:
    case process::SpawnStage::spawn:
      break;
  }
  return spawnFailed(failure.code);
}

// Records `result` when it ended the wait; true when the status is known now.
bool record(const process::WaitResult& result, std::optional<int>& status) {
  switch (result.state) {
    case process::WaitResult::State::reaped:
      status = exitStatusFromWaitStatus(result.status);
      return true;
    case process::WaitResult::State::failed:
      status = 1;
      return true;
    case process::WaitResult::State::running:
      return false;
  }
  return false;
}

}  // namespace

std::string RunnerHostSpawnError::description() const {
  if (kind == Kind::setupFailed) return text;
  return "posix_spawn failed with errno " + std::to_string(errorNumber) + ".";
}

int exitStatusFromWaitStatus(int waitStatus) noexcept {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

bool RunnerHostSpawnedProcess::isRunning() {
  const std::lock_guard guard(waitLock_);
  if (status_) return false;
  return !record(process::pollExit(pid_), status_);
}

bool RunnerHostSpawnedProcess::waitForExitUntil(Clock::time_point deadline) {
  // The wait lock is taken for one poll interval at a time, so that other threads asking
  // whether the child still runs are not held up for the whole wait.
  for (;;) {
    {
      const std::lock_guard guard(waitLock_);
      if (status_) return true;
      const Clock::time_point slice = std::min(deadline, Clock::now() + kSupervisionPollInterval);
      if (record(process::waitExitUntil(pid_, slice), status_)) return true;
    }
    if (Clock::now() >= deadline) return false;
  }
}

std::optional<int> RunnerHostSpawnedProcess::status() const {
  const std::lock_guard guard(waitLock_);
  return status_;
}

std::optional<RunnerHostProcessGroup> ownProcessGroup(pid_t pid) {
  if (pid <= 1 || process::processGroupOf(pid) != pid) return std::nullopt;
  return RunnerHostProcessGroup{pid, pid};
}

bool processGroupHasMembers(const RunnerHostProcessGroup& group) {
  // No process at all in the group (zombies included) settles it without a census.
  const platform::fs::Status probe = process::signalProcessGroup(group.processGroupID, 0);
  if (!probe && probe.error().code == ESRCH) return false;
  const auto members = process::processGroupMembers(group.processGroupID);
  return !members || !members->empty();
}

bool waitForProcessGroupExit(const RunnerHostProcessGroup& group, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (!processGroupHasMembers(group)) return true;
    std::this_thread::sleep_for(kSupervisionPollInterval);
  }
  return !processGroupHasMembers(group);
}

ChildInputChannel::ChildInputChannel(platform::fs::UniqueFd writeEnd) : writeEnd_(std::move(writeEnd)) {
  // A blocking write under the lock would hold up close() for as long as the child does not read.
  if (writeEnd_ && !process::setNonBlocking(writeEnd_.get())) writeEnd_.reset();
}

platform::fs::Result<std::size_t> ChildInputChannel::writeSome(std::string_view bytes) {
  const std::lock_guard guard(lock_);
  if (!writeEnd_) return platform::fs::SysError{"write", EBADF};
  return process::writeWithoutSigpipe(writeEnd_.get(), bytes.data(), bytes.size());
}

void ChildInputChannel::waitWritable(std::chrono::milliseconds timeout) const {
  const std::lock_guard guard(lock_);
  if (!writeEnd_) return;
  pollfd entry{writeEnd_.get(), POLLOUT, 0};
  (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
}

void ChildInputChannel::close() {
  const std::lock_guard guard(lock_);
  writeEnd_.reset();
}

bool ChildInputChannel::isClosed() const {
  const std::lock_guard guard(lock_);
  return !writeEnd_;
}

std::variant<std::shared_ptr<RunnerHostSpawnedProcess>, RunnerHostSpawnError> spawnChild(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment, int directory, int standardInput, int standardOutput,
    int standardError, std::optional<SupervisionClock::time_point> deadline) {
  process::SpawnRequest request;
  request.deadline = deadline;
  request.executable = executable;
  request.arguments = arguments;
  for (const auto& [name, value] : environment) request.environment.push_back(name + "=" + value);
  std::sort(request.environment.begin(), request.environment.end());
  request.workingDirectory = directory;
  request.standardInput = standardInput;
  request.standardOutput = standardOutput;
  request.standardError = standardError;
  const process::SpawnResult spawned = process::spawnProcess(request);
  if (!spawned.ok()) return spawnError(*spawned.failure);
  if (spawned.pid <= 1) return spawnFailed(0);
  return std::make_shared<RunnerHostSpawnedProcess>(spawned.pid);
}

void RunnerHostChildController::install(std::shared_ptr<RunnerHostSpawnedProcess> process,
                                        std::optional<RunnerHostChildIdentity> identity,
                                        std::optional<RunnerHostProcessGroup> group,
                                        std::shared_ptr<ChildInputChannel> input) {
  const std::lock_guard guard(lock_);
  process_ = std::move(process);
  identity_ = identity;
  group_ = group;
  input_ = std::move(input);
  cancellationRequested_ = false;
}

void RunnerHostChildController::closeInput() {
  std::shared_ptr<ChildInputChannel> input;
  {
    const std::lock_guard guard(lock_);
    input = std::move(input_);
  }
  if (input) input->close();
}

RunnerHostChildController::Snapshot RunnerHostChildController::snapshot() const {
  const std::lock_guard guard(lock_);
  return Snapshot{process_, identity_, group_};
}

bool RunnerHostChildController::identityStillMatches(const Snapshot& state) {
  return state.identity && childIdentity(state.process->processIdentifier()) == state.identity;
}

void RunnerHostChildController::signal(bool force) {
  const Snapshot state = snapshot();
  if (!state.process || !state.process->isRunning()) return;
  if (!identityStillMatches(state)) return;
  closeInput();
  const pid_t pid = state.process->processIdentifier();
  if (force) {
    if (state.group) (void)process::signalProcessGroup(state.group->processGroupID, SIGKILL);
    return;
  }
  if (state.group) (void)process::signalProcessGroup(state.group->processGroupID, SIGTERM);
  (void)process::signalProcess(pid, SIGTERM);
}

void RunnerHostChildController::requestCancellation() {
  {
    const std::lock_guard guard(lock_);
    cancellationRequested_ = true;
  }
  signal(false);
}

bool RunnerHostChildController::cancellationRequested() const {
  const std::lock_guard guard(lock_);
  return cancellationRequested_;
}

RunnerCancellationCleanup RunnerHostChildController::stopGroup(const Snapshot& state) {
  const RunnerHostProcessGroup group = *state.group;
  (void)process::signalProcessGroup(group.processGroupID, SIGTERM);
  (void)process::signalProcess(state.process->processIdentifier(), SIGTERM);
  if (state.process->waitForExitUntil(Clock::now() + kGracefulStopPeriod)) {
    return waitForProcessGroupExit(group, Clock::now() + kGroupEmptyWait) ? RunnerCancellationCleanup::observed
                                                                           : RunnerCancellationCleanup::unresolved;
  }
  if (!identityStillMatches(state)) return RunnerCancellationCleanup::unresolved;
  const platform::fs::Status killed = process::signalProcessGroup(group.processGroupID, SIGKILL);
  if (!killed && killed.error().code != ESRCH) return RunnerCancellationCleanup::unresolved;
  if (!state.process->waitForExitUntil(Clock::now() + kForcedStopWait)) return RunnerCancellationCleanup::unresolved;
  return waitForProcessGroupExit(group, Clock::now() + kGroupEmptyWait) ? RunnerCancellationCleanup::hardStopped
                                                                         : RunnerCancellationCleanup::unresolved;
}

RunnerCancellationCleanup RunnerHostChildController::terminate() {
  closeInput();
  const Snapshot state = snapshot();
  if (state.process && state.process->isRunning()) {
    if (!identityStillMatches(state)) {
      // A child that ended between the two looks is judged like one that had ended before.
      if (state.process->isRunning()) return RunnerCancellationCleanup::unresolved;
    } else if (!state.group) {
      const pid_t pid = state.process->processIdentifier();
      (void)process::signalProcess(pid, SIGTERM);
      if (!state.process->waitForExitUntil(Clock::now() + kGracefulStopPeriod) && identityStillMatches(state)) {
        (void)process::signalProcess(pid, SIGKILL);
        (void)state.process->waitForExitUntil(Clock::now() + kForcedStopWait);
      }
      return RunnerCancellationCleanup::unresolved;
    } else {
      return stopGroup(state);
    }
  }
  if (!state.group) return RunnerCancellationCleanup::unresolved;
  return waitForProcessGroupExit(*state.group, Clock::now() + kGroupEmptyWait) ? RunnerCancellationCleanup::observed
                                                                                : RunnerCancellationCleanup::unresolved;
}

}  // namespace brannic
