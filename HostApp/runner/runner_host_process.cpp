#include "HostApp/runner/runner_host_process.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "HostApp/cli/command.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_files.h"
#include "Platform/process/process_status.h"
#include "Platform/process/spawn.h"

namespace korvane {
namespace {

namespace fs = platform::fs;
namespace process = platform::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kKeptStandardErrorBytes = 16'384;
constexpr auto kKillGrace = 10s;

// SIGINT and SIGTERM of this program, turned into readable events while the runner host runs,
// so that they cancel the run instead of ending this program before the result is read. Only
// possible while the program has a single thread (every thread must have them blocked); else
// they keep their default action.
class SignalForwarding {
 public:
  SignalForwarding() {
    sigset_t before;
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &before) != 0) return;
    if (platform::dispatch::blockSignalsBeforeThreads({SIGINT, SIGTERM}) !=
        platform::dispatch::BlockSignalsResult::blocked) {
      return;
    }
    previous_ = before;
    restore_ = true;
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;
  ~SignalForwarding() {
    // A signal that came after the run ended is consumed here: the result is still reported.
    while (take()) {}
    fd_.reset();
    if (restore_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  int fd() const noexcept { return fd_.get(); }

  std::optional<int> take() {
    if (!fd_) return std::nullopt;
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t previous_{};
  bool restore_ = false;
  fs::UniqueFd fd_;
};

// This program as the subreaper of its descendants while the runner host runs: orphans of the
// runner host become its children instead of init's, so that they can be found and ended.
class Subreaper {
 public:
  Subreaper() {
    int previous = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &previous) != 0) return;
    previous_ = previous;
    active_ = previous != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  ~Subreaper() {
    if (active_ && previous_ == 0) (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  bool active() const noexcept { return active_; }

 private:
  int previous_ = 0;
  bool active_ = false;
};

std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  for (const pid_t pid : process::listProcesses()) {
    if (const auto status = process::readProcessStatus(pid); status && status->parent == self) children.push_back(pid);
  }
  return children;
}

// Ends and reaps every child of this program that was not one before the runner host started:
// what the runner host left behind, handed to us as its subreaper. A child ended here hands its
// own children to us in turn, so this repeats until none is left.
std::size_t endLeftovers(const std::vector<pid_t>& before) {
  std::size_t ended = 0;
  for (;;) {
    std::vector<pid_t> leftovers;
    for (const pid_t pid : childrenOfThisProcess()) {
      if (std::find(before.begin(), before.end(), pid) == before.end()) leftovers.push_back(pid);
    }
    if (leftovers.empty()) return ended;
    for (const pid_t pid : leftovers) ::kill(pid, SIGKILL);
    for (const pid_t pid : leftovers) {
      if (process::waitExit(pid).state == process::WaitResult::State::reaped) ++ended;
    }
  }
}

// Ends and reaps a runner host that is abandoned before its run loop (its standard input is
// closed empty, which it answers with exit 64 at once; SIGKILL when it does not).
class ChildGuard {
 public:
  ChildGuard(pid_t pid, fs::UniqueFd& input) : pid_(pid), input_(input) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (released_) return;
    input_.reset();
    if (process::waitExitUntil(pid_, Clock::now() + kKillGrace).state == process::WaitResult::State::running) {
      ::kill(pid_, SIGKILL);
      process::waitExit(pid_);
    }
  }
  void release() noexcept { released_ = true; }

 private:
  pid_t pid_;
  fs::UniqueFd& input_;
  bool released_ = false;
};

// One non-blocking read; false at end of file or on an error other than "try again".
bool readSome(int fd, std::string& into, std::size_t keep, bool& overflowed) {
  char buffer[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    const std::size_t room = keep > into.size() ? keep - into.size() : 0;
    into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) overflowed = true;
    return true;
  }
}

// Everything still in the pipe, without waiting.
void drain(fs::UniqueFd& fd, std::string& into, std::size_t keep, bool& overflowed) {
  if (!fd) return;
  std::size_t before = 0;
  do {
    before = into.size();
    if (!readSome(fd.get(), into, keep, overflowed)) break;
  } while (into.size() != before);
  fd.reset();
}

int milliseconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms + 1, 0, 1'000));
}

struct Streams {
  fs::UniqueFd input;
  fs::UniqueFd output;
  fs::UniqueFd error;
};

class RunLoop {
 public:
  RunLoop(const RunnerHostRequest& request, RunnerHostRun& run, Streams& streams, int signals, pid_t pid)
      : request_(request), run_(run), streams_(streams), signals_(signals), pid_(pid), pending_(request.invocation) {
    start_ = Clock::now();
    if (auto descriptor = process::openProcessDescriptor(pid)) processFd_ = std::move(descriptor.value());
  }

  void run(SignalForwarding& forwarding) {
    while (!ended_) {
      act(Clock::now());
      std::vector<pollfd> fds;
      const auto watch = [&](int fd, short events) {
        if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
      };
      watch(processFd_.get(), POLLIN);
      watch(streams_.input.get(), POLLOUT);
      watch(streams_.output.get(), POLLIN);
      watch(streams_.error.get(), POLLIN);
      watch(signals_, POLLIN);
      const int timeout = processFd_ ? milliseconds(nextEvent() - Clock::now()) : 20;
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) break;
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == processFd_.get()) ended_ = true;
        if (p.fd == streams_.input.get()) writeInput();
        if (p.fd == streams_.output.get() && !readSome(p.fd, run_.output, kMaximumResultBytes, run_.outputOverflowed)) {
          streams_.output.reset();
        }
        if (p.fd == streams_.error.get() && !readSome(p.fd, run_.standardError, kKeptStandardErrorBytes, ignored_)) {
          streams_.error.reset();
        }
        if (p.fd == signals_) forward(forwarding);
      }
      if (run_.outputOverflowed && !killed_) {
        ::kill(pid_, SIGKILL);
        killed_ = true;
      }
      if (!processFd_ && hasEnded()) ended_ = true;
    }
    drain(streams_.output, run_.output, kMaximumResultBytes, run_.outputOverflowed);
    drain(streams_.error, run_.standardError, kKeptStandardErrorBytes, ignored_);
  }

 private:
  // Whether the child has ended, leaving it to be reaped by the caller.
  bool hasEnded() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  Clock::time_point nextEvent() const {
    Clock::time_point next = start_ + request_.watchdog + (watchdogTerm_ ? kKillGrace : 0s);
    if (streams_.input) next = std::min(next, start_ + kInvocationWriteWindow);
    if (request_.cancelAfter && !run_.cancelSent) next = std::min(next, start_ + *request_.cancelAfter);
    return next;
  }

  void act(Clock::time_point now) {
    if (streams_.input && now >= start_ + kInvocationWriteWindow) streams_.input.reset();
    if (request_.cancelAfter && !run_.cancelSent && now >= start_ + *request_.cancelAfter) {
      ::kill(pid_, SIGTERM);
      run_.cancelSent = true;
    }
    if (!watchdogTerm_ && now >= start_ + request_.watchdog) {
      ::kill(pid_, SIGTERM);
      watchdogTerm_ = true;
      run_.watchdogFired = true;
    }
    if (watchdogTerm_ && !killed_ && now >= start_ + request_.watchdog + kKillGrace) {
      ::kill(pid_, SIGKILL);
      killed_ = true;
    }
  }

  void writeInput() {
    if (!pending_.empty()) {
      auto written = process::writeWithoutSigpipe(streams_.input.get(), pending_.data(), pending_.size());
      if (!written) {
        if (written.error().code != EAGAIN) streams_.input.reset();  // the runner host stopped reading
        return;
      }
      pending_.remove_prefix(*written);
    }
    if (pending_.empty()) {
      streams_.input.reset();
      run_.invocationSent = true;
    }
  }

  // The first signal asks the runner host to cancel; a second one, from a person who will not
  // wait for that, ends it at once.
  void forward(SignalForwarding& forwarding) {
    while (const std::optional<int> signal = forwarding.take()) {
      if (run_.forwardedSignal) {
        if (!killed_) ::kill(pid_, SIGKILL);
        killed_ = true;
        continue;
      }
      ::kill(pid_, SIGTERM);
      run_.forwardedSignal = *signal;
    }
  }

  const RunnerHostRequest& request_;
  RunnerHostRun& run_;
  Streams& streams_;
  int signals_;
  pid_t pid_;
  std::string_view pending_;
  Clock::time_point start_;
  fs::UniqueFd processFd_;
  bool ended_ = false;
  bool watchdogTerm_ = false;
  bool killed_ = false;
  bool ignored_ = false;
};

}  // namespace

RunnerHostRun runRunnerHost(const RunnerHostRequest& request) {
  if (request.invocation.size() > kMaximumInvocationBytes) {
    throw CommandError("the invocation is larger than " + std::to_string(kMaximumInvocationBytes) + " bytes");
  }
  SignalForwarding forwarding;
  const Subreaper subreaper;
  const std::vector<pid_t> childrenBefore = subreaper.active() ? childrenOfThisProcess() : std::vector<pid_t>();
  auto in = process::makePipe();
  auto out = process::makePipe();
  auto err = process::makePipe();
  if (!in || !out || !err) throw CommandError("cannot make the runner host's pipes");
  process::SpawnRequest spawn;
  spawn.executable = request.executable;
  spawn.environment = request.environment;
  spawn.standardInput = in->readEnd.get();
  spawn.standardOutput = out->writeEnd.get();
  spawn.standardError = err->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(spawn);
  if (!spawned.ok()) {
    throw CommandError(systemError("cannot start the runner host", request.executable, spawned.failure->code));
  }
  Streams streams{std::move(in->writeEnd), std::move(out->readEnd), std::move(err->readEnd)};
  in->readEnd.reset();
  out->writeEnd.reset();
  err->writeEnd.reset();
  for (const fs::UniqueFd* fd : {&streams.input, &streams.output, &streams.error})
    (void)process::setNonBlocking(fd->get());

  ChildGuard guard(spawned.pid, streams.input);
  RunnerHostRun run;
  const std::optional<brannic::RunnerHostProcessIdentity> identity =
      brannic::RunnerHostProcessIdentity::of(spawned.pid);
  if (!identity) throw CommandError("the runner host ended before its start identity could be read");
  run.identity = *identity;
  if (request.recordLease) request.recordLease(*identity);

  guard.release();
  RunLoop(request, run, streams, forwarding.fd(), spawned.pid).run(forwarding);
  const process::WaitResult waited = process::waitExit(spawned.pid);
  if (waited.state == process::WaitResult::State::reaped) {
    run.exited = WIFEXITED(waited.status);
    run.status = run.exited ? WEXITSTATUS(waited.status) : WTERMSIG(waited.status);
  }
  // A runner host that gave its result answers for what it leaves behind (an app it launched is
  // meant to outlive it); one that gave none leaves nothing running.
  const std::size_t newline = run.output.find('\n');
  if (!run.outputOverflowed && newline != std::string::npos && newline + 1 == run.output.size()) {
    run.line = run.output.substr(0, newline);
  }
  if (subreaper.active() && missingResultReason(run)) {
    run.leftoversEnded = endLeftovers(childrenBefore);
    run.descendantsEnded = waited.state == process::WaitResult::State::reaped;
  }
  return run;
}

std::optional<std::string> missingResultReason(const RunnerHostRun& run) {
  if (run.outputOverflowed) {
    return "the runner host wrote more than " + std::to_string(kMaximumResultBytes) + " bytes and was stopped";
  }
  if (!run.exited) {
    return std::string("the runner host was ended by signal ") + std::to_string(run.status) +
           (run.watchdogFired ? " from the watchdog" : "") + " before it gave a result";
  }
  const std::string status = "the runner host gave no result (exit status " + std::to_string(run.status) + ")";
  switch (run.status) {
    case 0:
      if (run.line) return std::nullopt;
      return "the runner host exited without exactly one result line";
    case brannic::kExitUsage: return status + ": it received no readable invocation";
    case brannic::kExitSoftware: return status + ": it could not encode its result";
    case brannic::kExitNoPermission: return status + ": it could not verify its parent";
    default: return status;
  }
}

}  // namespace korvane
