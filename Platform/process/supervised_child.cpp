#include "Platform/process/supervised_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

#include "Platform/process/pipe.h"
#include "Platform/process/process_group.h"
#include "Platform/process/process_signal.h"

namespace platform::process {
namespace {

using Clock = SupervisedChild::Clock;

constexpr auto kGroupPollInterval = std::chrono::milliseconds(20);
// A child stopped because its identity could not be read: how long its end and its group's are
// awaited before the cleanup is called unresolved.
constexpr auto kUnidentifiedReapWait = std::chrono::seconds(1);
constexpr auto kUnidentifiedGroupWait = std::chrono::milliseconds(350);
// Longer waits than this are treated as this long (a caller's seconds must fit a clock).
constexpr double kLongestWaitSeconds = 1e7;

Clock::duration durationOf(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  seconds = std::min(seconds, kLongestWaitSeconds);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

StartFailure captureFailure(int code) { return StartFailure{StartFailure::Stage::capture, code, std::nullopt}; }

}  // namespace

std::optional<OwnProcessGroup> ownProcessGroup(pid_t pid) {
  if (pid <= 1 || processGroupOf(pid) != pid) return std::nullopt;
  return OwnProcessGroup{pid, pid};
}

bool processGroupHasMembers(const OwnProcessGroup& group) {
  // No process at all in the group (zombies included) settles it without a census.
  const fs::Status probe = signalProcessGroup(group.processGroupID, 0);
  if (!probe && probe.error().code == ESRCH) return false;
  const auto members = processGroupMembers(group.processGroupID);
  return !members || !members->empty();
}

bool waitForProcessGroupExit(const OwnProcessGroup& group, std::chrono::steady_clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (!processGroupHasMembers(group)) return true;
    std::this_thread::sleep_for(kGroupPollInterval);
  }
  return !processGroupHasMembers(group);
}

bool waitForExit(const dispatch::Group& ended, double seconds) { return ended.waitFor(durationOf(seconds)); }

// ---- The watcher -------------------------------------------------------------------------------

// The watcher thread learns that the child has ended without reaping it (waitid with WNOWAIT), so
// the pid stays the child's while a signal may be sent under the lock. Whoever reaps does so
// under the lock too; a child given up on is reaped by the watcher when it ends.
struct SupervisedChild::Watch {
  explicit Watch(pid_t child) : pid(child) { ended.enter(); }

  const pid_t pid;
  dispatch::Group ended;
  mutable std::mutex mutex;
  bool endSeen = false;
  bool abandoned = false;
  bool reaped = false;
  WaitResult result{};

  void waitForEnd() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    const std::lock_guard guard(mutex);
    endSeen = true;
    ended.leave();
    if (abandoned) (void)reapLocked();
  }

  // Caller holds the lock.
  bool hasEndedLocked() const {
    if (endSeen || reaped) return true;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
  }

  // Caller holds the lock and knows the child has ended, so this returns at once; the deadline
  // only guards the impossible.
  WaitResult reapLocked() {
    if (reaped) return result;
    reaped = true;
    result = waitExitUntil(pid, Clock::now() + std::chrono::seconds(1));
    return result;
  }
};

// ---- Start -------------------------------------------------------------------------------------

SupervisedChild::SupervisedChild(pid_t pid, std::shared_ptr<Watch> watch, OutputCapture output, OutputCapture error)
    : pid_(pid), watch_(std::move(watch)), output_(std::move(output)), error_(std::move(error)) {}

SupervisedChild::~SupervisedChild() {
  closeInput();
  const std::lock_guard guard(watch_->mutex);
  if (watch_->reaped) return;
  if (watch_->hasEndedLocked()) {
    (void)watch_->reapLocked();
  } else {
    watch_->abandoned = true;
  }
}

std::variant<std::shared_ptr<SupervisedChild>, StartFailure> SupervisedChild::start(
    const SupervisedChildRequest& request) {
  auto output = makePipe();
  if (!output) return captureFailure(output.error().code);
  auto error = makePipe();
  if (!error) return captureFailure(error.error().code);
  std::optional<Pipe> input;
  if (request.input || request.openInput) {
    auto made = makePipe();
    if (!made) return captureFailure(made.error().code);
    input.emplace(std::move(*made));
  }
  fs::UniqueFd outputWrite = std::move(output->writeEnd);
  fs::UniqueFd errorWrite = std::move(error->writeEnd);
  auto outputCapture = OutputCapture::make(std::move(output->readEnd), request.outputLimit);
  if (!outputCapture) return captureFailure(outputCapture.error().code);
  auto errorCapture = OutputCapture::make(std::move(error->readEnd), request.errorLimit.value_or(request.outputLimit));
  if (!errorCapture) return captureFailure(errorCapture.error().code);

  SpawnRequest spawn = request.spawn;
  spawn.standardInput = input ? input->readEnd.get() : -1;
  spawn.standardOutput = outputWrite.get();
  spawn.standardError = errorWrite.get();
  const SpawnResult spawned = spawnProcess(spawn);
  // The child has its own copies now; ours must go so that end of file on an output pipe means
  // every holder of its write end closed it.
  outputWrite.reset();
  errorWrite.reset();
  if (input) input->readEnd.reset();
  if (!spawned.ok()) return StartFailure{StartFailure::Stage::spawn, spawned.failure->code, spawned.failure};
  const pid_t pid = spawned.pid;

  // The group first: a child that has already exited still answers it until it is reaped.
  const std::optional<OwnProcessGroup> group = ownProcessGroup(pid);
  auto watch = std::make_shared<Watch>(pid);
  try {
    std::thread([watch] { watch->waitForEnd(); }).detach();
  } catch (const std::system_error& failure) {
    // Without a watcher the child's end cannot be seen: it is stopped at once.
    if (group) (void)signalProcessGroup(group->processGroupID, SIGKILL);
    (void)signalProcess(pid, SIGKILL);
    (void)waitExit(pid);
    return StartFailure{StartFailure::Stage::watch, failure.code().value(), std::nullopt};
  }
  std::shared_ptr<SupervisedChild> child(
      new SupervisedChild(pid, std::move(watch), std::move(*outputCapture), std::move(*errorCapture)));
  child->group_ = group;
  child->identity_ = request.readIdentity(pid);
  if (!child->identity_ && !child->hasEnded()) {
    // No later signal could be checked, so the child is stopped now, while its pid is
    // certainly still its own (it has not been reaped).
    if (group) (void)signalProcessGroup(group->processGroupID, SIGKILL);
    (void)signalProcess(pid, SIGKILL);
    StartFailure failure{StartFailure::Stage::identity, ESRCH, std::nullopt, Teardown::unresolved};
    if (child->reap(kUnidentifiedReapWait).state == WaitResult::State::reaped && group &&
        waitForProcessGroupExit(*group, Clock::now() + kUnidentifiedGroupWait)) {
      failure.cleanup = Teardown::observed;
    }
    return failure;
  }
  // Readable once the child has ended; without one the waits fall back to their timeout.
  if (auto descriptor = openProcessDescriptor(pid)) child->processDescriptor_ = std::move(*descriptor);
  if (input) {
    child->channel_ = std::make_shared<InputChannel>(std::move(input->writeEnd));
    if (request.input) child->feed_ = InputFeed::start(child->channel_, *request.input, request.inputDeadline);
  }
  return child;
}

// ---- Watching ----------------------------------------------------------------------------------

bool SupervisedChild::hasEnded() const {
  const std::lock_guard guard(watch_->mutex);
  return watch_->hasEndedLocked();
}

const dispatch::Group& SupervisedChild::ended() const { return watch_->ended; }

bool SupervisedChild::pump() {
  const bool outputRead = output_.drain(pumpBudgetBytes).ok();
  const bool errorRead = error_.drain(pumpBudgetBytes).ok();
  return outputRead && errorRead;
}

void SupervisedChild::waitForActivity(std::chrono::milliseconds timeout) const {
  std::array<pollfd, 3> entries{};
  nfds_t count = 0;
  if (processDescriptor_) entries[count++] = pollfd{processDescriptor_.get(), POLLIN, 0};
  for (const OutputCapture* capture : {&output_, &error_}) {
    if (!capture->reachedEnd()) entries[count++] = pollfd{capture->fd(), POLLIN, 0};
  }
  (void)::poll(entries.data(), count, static_cast<int>(timeout.count()));
}

std::shared_ptr<InputFeed> SupervisedChild::feedInput(std::string bytes, std::optional<Clock::time_point> deadline) {
  if (!channel_ || feed_) return nullptr;
  feed_ = InputFeed::start(channel_, std::move(bytes), deadline);
  return feed_;
}

fs::Result<std::size_t> SupervisedChild::writeInput(std::string_view bytes) {
  if (!channel_) return fs::SysError{"write", EBADF};
  return channel_->writeSome(bytes);
}

void SupervisedChild::closeInput() {
  if (channel_) channel_->close();
}

// ---- Signals -----------------------------------------------------------------------------------

bool SupervisedChild::runningAndItselfLocked() const {
  if (watch_->hasEndedLocked()) return false;
  return identity_ && startIdentity(pid_) == identity_;
}

bool SupervisedChild::signal(int number, SignalReach reach, InputOnSignal input) {
  if (input == InputOnSignal::close) closeInput();
  const std::lock_guard guard(watch_->mutex);
  if (!runningAndItselfLocked()) return false;
  if (group_ && reach == SignalReach::groupAndChild) (void)signalProcessGroup(group_->processGroupID, number);
  (void)signalProcess(pid_, number);
  return true;
}

TeardownReport SupervisedChild::tearDown(const StopTimings& timings, const ExitWaiter& waiter) {
  closeInput();
  TeardownReport report;
  const auto settle = [&](Teardown clean) {
    if (!group_) return Teardown::unresolved;
    return waitForProcessGroupExit(*group_, Clock::now() + durationOf(timings.groupEmptySeconds))
               ? clean
               : Teardown::unresolved;
  };
  {
    const std::lock_guard guard(watch_->mutex);
    if (watch_->hasEndedLocked()) {
      report.exited = true;
    } else if (!runningAndItselfLocked()) {
      // A child that ended between the two looks is judged like one that had ended before.
      if (!watch_->hasEndedLocked()) return report;
      report.exited = true;
    } else {
      if (group_) (void)signalProcessGroup(group_->processGroupID, SIGTERM);
      (void)signalProcess(pid_, SIGTERM);
      report.signalled = true;
    }
  }
  if (report.exited || waiter(watch_->ended, timings.gracefulSeconds)) {
    report.exited = true;
    report.cleanup = settle(Teardown::observed);
    return report;
  }
  bool killed = true;
  {
    const std::lock_guard guard(watch_->mutex);
    if (runningAndItselfLocked()) {
      if (group_) {
        const fs::Status sent = signalProcessGroup(group_->processGroupID, SIGKILL);
        if (!sent && sent.error().code != ESRCH) killed = false;
      }
      (void)signalProcess(pid_, SIGKILL);
    } else {
      killed = false;  // ended or replaced after the grace period: not ours to call stopped
    }
  }
  report.exited = waiter(watch_->ended, timings.forcedSeconds);
  if (report.exited && killed) report.cleanup = settle(Teardown::hardStopped);
  return report;
}

// ---- Reaping -----------------------------------------------------------------------------------

WaitResult SupervisedChild::reap(Clock::duration wait) {
  (void)watch_->ended.waitFor(wait);
  const std::lock_guard guard(watch_->mutex);
  if (watch_->reaped) return watch_->result;
  if (!watch_->hasEndedLocked()) {
    watch_->abandoned = true;
    return WaitResult{WaitResult::State::running, 0, 0};
  }
  return watch_->reapLocked();
}

}  // namespace platform::process
