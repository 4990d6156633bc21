#include "Ostrel/service/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <simdjson.h>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_group.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace ostrel {

namespace dispatch = platform::dispatch;
namespace fs = platform::fs;
namespace process = platform::process;

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kInputPollSeconds = 0.05;
constexpr double kInputStopWaitSeconds = 1;
// After the stop sequence, how long the runner still waits for the child to end before it leaves
// the reaping to the watcher.
constexpr double kFinalExitWaitSeconds = 1;
// Longer waits than this are treated as this long (a caller's time-out in seconds must fit a clock).
constexpr double kLongestWaitSeconds = 1e7;

std::string errorText(int code) { return std::generic_category().message(code); }

Clock::duration durationOf(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  seconds = std::min(seconds, kLongestWaitSeconds);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::size_t storedLimit(std::int64_t limit) { return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)) + 1; }

std::int32_t terminationStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

// ---- The child and its watcher ---------------------------------------------------------------

// The watcher thread learns that the child has ended without reaping it (waitid with WNOWAIT), so
// the pid cannot be reused while the runner may still signal it. The runner reaps once it knows
// the child ended; if it gives up first, the watcher reaps when the child finally ends.
class ProcessRunner::Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) { exitGroup_.enter(); }

  pid_t pid() const { return pid_; }
  const dispatch::Group& exitGroup() const { return exitGroup_; }

  bool hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  static void watch(const std::shared_ptr<Child>& child) {
    std::thread([child] { child->waitForEnd(); }).detach();
  }

  // The child's status when it has ended; nothing otherwise, and then the watcher reaps it later.
  std::optional<int> reapOrAbandon() {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      abandoned_ = true;
      return std::nullopt;
    }
    return reapLocked();
  }

 private:
  void waitForEnd() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    exitGroup_.leave();
    if (abandoned_) (void)reapLocked();
  }

  std::optional<int> reapLocked() {
    if (reaped_) return status_;
    reaped_ = true;
    // The child has ended, so this returns at once; the deadline only guards the impossible.
    const process::WaitResult result = process::waitExitUntil(pid_, Clock::now() + std::chrono::seconds(1));
    if (result.state == process::WaitResult::State::reaped) status_ = result.status;
    return status_;
  }

  const pid_t pid_;
  dispatch::Group exitGroup_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  bool abandoned_ = false;
  bool reaped_ = false;
  std::optional<int> status_;
};

ProcessRunner::StopOutcome ProcessRunner::terminate(Child& child, const Waiter& waiter) {
  StopOutcome outcome;
  if (child.hasEnded()) {
    outcome.exited = true;
    return outcome;
  }
  const pid_t pid = child.pid();
  if (pid >= 2 && process::processGroupOf(pid) == pid) (void)process::signalProcessGroup(pid, SIGTERM);
  (void)process::signalProcess(pid, SIGTERM);
  outcome.signalled = true;
  if (waiter(child.exitGroup(), terminateGraceSeconds)) {
    outcome.exited = true;
    return outcome;
  }
  if (pid >= 2 && process::processGroupOf(pid) == pid) (void)process::signalProcessGroup(pid, SIGKILL);
  if (pid > 0 && !child.hasEnded()) (void)process::signalProcess(pid, SIGKILL);
  outcome.exited = waiter(child.exitGroup(), killGraceSeconds);
  return outcome;
}

bool ProcessRunner::waitForExit(const dispatch::Group& group, double seconds) {
  return group.waitFor(durationOf(seconds));
}

// ---- Output capture ------------------------------------------------------------------------

std::shared_ptr<ProcessRunner::BoundedPipeCapture> ProcessRunner::BoundedPipeCapture::start(fs::UniqueFd handle,
                                                                                            std::int64_t limit) {
  std::shared_ptr<BoundedPipeCapture> capture(new BoundedPipeCapture(std::move(handle), limit));
  // A descriptor that cannot be read without blocking is not read at all, so it is not watched.
  if (!capture->nonblocking_) return capture;
  std::weak_ptr<BoundedPipeCapture> weak = capture;
  auto source = dispatch::ReadSource::start(capture->handle_.get(), capture->queue_, [weak] {
    if (const std::shared_ptr<BoundedPipeCapture> self = weak.lock()) self->onReadable();
  });
  if (source) capture->source_.emplace(std::move(source.value()));
  return capture;
}

ProcessRunner::BoundedPipeCapture::BoundedPipeCapture(fs::UniqueFd handle, std::int64_t limit)
    : handle_(std::move(handle)),
      limit_(storedLimit(limit)),
      queue_(dispatch::makeSerialQueue("com.velmora.korvane.ostrel.process-output")) {
  nonblocking_ = handle_.valid() && process::setNonBlocking(handle_.get()).ok();
}

ProcessRunner::BoundedPipeCapture::~BoundedPipeCapture() {
  if (source_) source_->cancel();
}

void ProcessRunner::BoundedPipeCapture::onReadable() {
  long count = 0;
  {
    std::lock_guard lock(lock_);
    if (finished_) return;
    count = readAvailable();
  }
  // At end of file the descriptor stays readable; stop watching it.
  if (count == 0 && source_) source_->cancel();
}

long ProcessRunner::BoundedPipeCapture::readAvailable() {
  if (!nonblocking_) return -1;
  char buffer[readChunkBytes];
  ssize_t count;
  do {
    count = ::read(handle_.get(), buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    const std::size_t room = limit_ - data_.size();
    const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
    data_.insert(data_.end(), buffer, buffer + kept);
  }
  return static_cast<long>(count);
}

support::Bytes ProcessRunner::BoundedPipeCapture::finish() {
  if (source_) source_->cancel();
  std::lock_guard lock(lock_);
  if (!finished_) {
    while (data_.size() < limit_ && readAvailable() > 0) {
    }
    finished_ = true;
    (void)handle_.close();
  }
  return data_;
}

// ---- Text ------------------------------------------------------------------------------------

std::string ProcessRunner::outputText(std::string_view bytes, std::int64_t limit) {
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return {};
  const std::string_view text = support::text::trimWhitespaceAndNewlines(bytes);
  const std::size_t characters = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  if (support::text::characterCount(text) <= characters) return std::string(text);
  std::string cut(support::text::prefixCharacters(text, characters));
  cut += truncationMarker;
  return cut;
}

// ---- Input -----------------------------------------------------------------------------------

namespace {

// Writes the input text on its own thread through a non-blocking descriptor, watching a cancel
// pipe as well, so a child that never reads cannot hold the writer: cancelling closes the input.
// The writer alone closes the input's write end, exactly once.
class InputWriter {
 public:
  InputWriter(fs::UniqueFd writeEnd, process::Pipe cancel, std::string bytes)
      : writeEnd_(std::move(writeEnd)), cancel_(std::move(cancel)), bytes_(std::move(bytes)) {
    done_.enter();
  }

  static std::shared_ptr<InputWriter> start(fs::UniqueFd writeEnd, std::string bytes) {
    auto cancel = process::makePipe();
    if (!cancel) return nullptr;
    auto writer = std::make_shared<InputWriter>(std::move(writeEnd), std::move(cancel.value()), std::move(bytes));
    try {
      writer->thread_ = std::thread([writer] { writer->writeAll(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return writer;
  }

  const dispatch::Group& done() const { return done_; }

  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Asks the writer to stop and close the input; safe to call more than once.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancel_.writeEnd.reset();
  }

  // Joins the thread when it has finished; otherwise lets it finish on its own.
  void release() {
    if (!thread_.joinable()) return;
    if (done_.waitFor(std::chrono::seconds(0))) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  void writeAll() {
    std::optional<std::string> failure;
    bool cancelled = false;
    if (!process::setNonBlocking(writeEnd_.get())) failure = errorText(errno);
    std::size_t offset = 0;
    while (!failure && offset < bytes_.size()) {
      pollfd watched[2] = {{writeEnd_.get(), POLLOUT, 0}, {cancel_.readEnd.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failure = errorText(errno);
        break;
      }
      if (watched[1].revents != 0) {
        cancelled = true;
        break;
      }
      auto written = process::writeWithoutSigpipe(writeEnd_.get(), bytes_.data() + offset, bytes_.size() - offset);
      if (written) {
        offset += written.value();
      } else if (written.error().code != EAGAIN && written.error().code != EWOULDBLOCK) {
        failure = errorText(written.error().code);
      }
    }
    const fs::Status closed = writeEnd_.close();
    if (!closed && !failure && !cancelled) failure = errorText(closed.error().code);
    {
      std::lock_guard lock(mutex_);
      error_ = failure;
    }
    done_.leave();
  }

  fs::UniqueFd writeEnd_;
  process::Pipe cancel_;
  std::string bytes_;
  dispatch::Group done_;
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::thread thread_;
};

std::vector<std::string> environmentEntries(const std::optional<std::map<std::string, std::string>>& environment) {
  if (!environment) return process::currentEnvironment();
  std::vector<std::string> entries;
  entries.reserve(environment->size());
  for (const auto& [name, value] : *environment) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

// ---- Run -------------------------------------------------------------------------------------

ProcessRunnerResult ProcessRunner::run(const ProcessRunRequest& request, const Waiter& waiter) {
  const Clock::time_point start = Clock::now();
  ProcessRunnerResult result;
  const auto finishTiming = [&] {
    result.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    result.cancelled = false;
  };
  const auto launchFailed = [&](int code) {
    result = ProcessRunnerResult{};
    result.exitCode = -1;
    result.stderr = "Failed to run " + request.executable + ": " + errorText(code);
    result.rawStdout = support::Bytes{};
    finishTiming();
    return result;
  };

  auto outputPipe = process::makePipe();
  if (!outputPipe) return launchFailed(outputPipe.error().code);
  auto errorPipe = process::makePipe();
  if (!errorPipe) return launchFailed(errorPipe.error().code);
  std::optional<process::Pipe> inputPipe;
  if (request.inputText) {
    auto made = process::makePipe();
    if (!made) return launchFailed(made.error().code);
    inputPipe.emplace(std::move(made.value()));
  }
  fs::UniqueFd workingDirectory;
  if (request.workingDirectory && !request.workingDirectory->empty()) {
    auto opened = fs::openAt(AT_FDCWD, *request.workingDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) return launchFailed(opened.error().code);
    workingDirectory = std::move(opened.value());
  }

  // The readers are watching before the child can write.
  auto outputCapture = BoundedPipeCapture::start(std::move(outputPipe->readEnd), request.outputLimit);
  auto errorCapture = BoundedPipeCapture::start(std::move(errorPipe->readEnd), request.outputLimit);

  process::SpawnRequest spawn;
  spawn.executable = request.executable;
  spawn.arguments = request.arguments;
  spawn.environment = environmentEntries(request.environment);
  spawn.workingDirectory = workingDirectory.valid() ? workingDirectory.get() : -1;
  spawn.standardInput = inputPipe ? inputPipe->readEnd.get() : -1;
  spawn.standardOutput = outputPipe->writeEnd.get();
  spawn.standardError = errorPipe->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(spawn);

  // The child has its own copies now; ours must go so that readers and the writer see the ends.
  outputPipe->writeEnd.reset();
  errorPipe->writeEnd.reset();
  workingDirectory.reset();
  if (inputPipe) inputPipe->readEnd.reset();

  if (!spawned.ok()) {
    (void)outputCapture->finish();
    (void)errorCapture->finish();
    return launchFailed(spawned.failure->code);
  }

  auto child = std::make_shared<Child>(spawned.pid);
  try {
    Child::watch(child);
  } catch (const std::system_error& error) {
    // Without a watcher the child's end cannot be seen: stop it and report the launch as failed.
    (void)process::signalProcessGroup(spawned.pid, SIGKILL);
    (void)process::signalProcess(spawned.pid, SIGKILL);
    (void)process::waitExit(spawned.pid);
    (void)outputCapture->finish();
    (void)errorCapture->finish();
    return launchFailed(error.code().value());
  }

  bool timedOut = false;
  bool stopped = false;
  std::optional<std::string> inputFailure;
  const double timeout = std::isfinite(request.timeoutSeconds) ? std::max(request.timeoutSeconds, 0.0) : 0.0;

  if (inputPipe) {
    std::shared_ptr<InputWriter> writer = InputWriter::start(std::move(inputPipe->writeEnd), *request.inputText);
    if (!writer) {
      inputFailure = errorText(EAGAIN);
      stopped = terminate(*child, waiter).signalled;
      result.cancellationUnresolved = true;
    }
    while (writer) {
      if (writer->done().waitFor(durationOf(kInputPollSeconds))) {
        if (std::optional<std::string> failure = writer->error()) {
          stopped = terminate(*child, waiter).signalled;
          result.cancellationUnresolved = true;
          inputFailure = std::move(failure);
        }
        break;
      }
      if (Clock::now() - start >= durationOf(timeout)) {
        writer->cancel();
        stopped = terminate(*child, waiter).signalled;
        (void)writer->done().waitFor(durationOf(kInputStopWaitSeconds));
        result.cancellationUnresolved = true;
        timedOut = true;
        break;
      }
    }
    if (writer) writer->release();
  }

  if (!inputFailure && !timedOut && !child->exitGroup().waitFor(durationOf(timeout))) {
    (void)terminate(*child, waiter);
    timedOut = true;
  }

  const support::Bytes rawOutput = outputCapture->finish();
  const support::Bytes rawError = errorCapture->finish();
  result.rawStdout = rawOutput;
  result.stdout = outputText(rawOutput.view(), request.outputLimit);
  result.stderr = outputText(rawError.view(), request.outputLimit);

  // The status is read only from a child that has ended; one that has not (even after SIGKILL)
  // is left to the watcher and reported as stopped.
  (void)child->exitGroup().waitFor(durationOf(kFinalExitWaitSeconds));
  const std::optional<int> status = child->reapOrAbandon();
  result.timedOut = timedOut;
  if (timedOut || stopped || !status) {
    result.exitCode = -9;
  } else {
    result.exitCode = terminationStatus(*status);
  }

  if (timedOut || inputFailure) {
    if (timedOut) {
      result.stderr += std::string(timedOutMessagePrefix) + std::to_string(static_cast<long long>(timeout)) + "s.";
    } else {
      result.stderr += std::string(inputFailedMessagePrefix) + *inputFailure + ".";
    }
    if (result.cancellationUnresolved) result.stderr += unresolvedCleanupMessage;
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(request.outputLimit, 0));
    if (support::text::characterCount(result.stderr) > limit) {
      std::string cut(support::text::prefixCharacters(result.stderr, limit));
      cut += truncationMarker;
      result.stderr = std::move(cut);
    }
  }
  finishTiming();
  return result;
}

}  // namespace ostrel
