#include "HostApp/runner/runner_host_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "HostApp/cli/command.h"
#include "HostApp/runner/runner_host_child.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/process_files.h"
#include "Platform/process/process_status.h"

namespace korvane {
namespace {

namespace process = platform::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kKeptStandardErrorBytes = 16'384;
constexpr auto kKillGrace = 10s;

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

// The run's own policy around the runner host: the invocation written within its window, the
// delayed cancellation, the watchdog, the bound on the result, and this program's signals
// passed on (the first as a cancellation, a second one, from a person who will not wait for
// that, as SIGKILL).
class OneShotRun {
 public:
  OneShotRun(const RunnerHostRequest& request, RunnerHostRun& run)
      : request_(request),
        run_(run),
        host_({.executable = request.executable,
               .arguments = {},
               .environment = request.environment,
               .outputLimit = static_cast<std::int64_t>(kMaximumResultBytes),
               .errorLimit = static_cast<std::int64_t>(kKeptStandardErrorBytes)},
              {.output = [this] { boundOutput(); }, .signal = [this](int number) { forward(number); }}) {}

  RunnerHostChild& host() { return host_; }

  void run() {
    start_ = Clock::now();
    const auto feed = host_.process().feedInput(request_.invocation, start_ + kInvocationWriteWindow);
    while (!host_.ended()) {
      act(Clock::now());
      host_.serveUntil(nextEvent(), [this] { return host_.ended(); });
    }
    host_.drain();
    // Whatever the input's writer still held back is no longer wanted.
    host_.process().closeInput();
    run_.invocationSent = feed && feed->waitFinished(kInvocationWriteWindow) && feed->completed();
    run_.output = host_.process().output().bytes();
    run_.standardError = host_.process().error().bytes();
  }

 private:
  // A cancel leaves the input open: the runner host may still be reading its invocation, and it
  // answers the cancel itself once it has it.
  void send(int number, process::InputOnSignal input = process::InputOnSignal::close) {
    (void)host_.process().signal(number, process::SignalReach::childOnly, input);
  }
  void cancel() { send(SIGTERM, process::InputOnSignal::keep); }

  void kill() {
    if (!run_.killSent) send(SIGKILL);
    run_.killSent = true;
  }

  Clock::time_point nextEvent() const {
    Clock::time_point next = start_ + request_.watchdog + (watchdogTerm_ ? kKillGrace : 0s);
    if (request_.cancelAfter && !run_.cancelSent) next = std::min(next, start_ + *request_.cancelAfter);
    return next;
  }

  void act(Clock::time_point now) {
    if (request_.cancelAfter && !run_.cancelSent && now >= start_ + *request_.cancelAfter) {
      cancel();
      run_.cancelSent = true;
    }
    if (!watchdogTerm_ && now >= start_ + request_.watchdog) {
      send(SIGTERM);
      watchdogTerm_ = true;
      run_.watchdogFired = true;
    }
    if (watchdogTerm_ && now >= start_ + request_.watchdog + kKillGrace) kill();
  }

  void boundOutput() {
    if (!host_.process().output().truncated()) return;
    run_.outputOverflowed = true;
    kill();
  }

  void forward(int number) {
    if (run_.forwardedSignal) return kill();
    cancel();
    run_.forwardedSignal = number;
  }

  const RunnerHostRequest& request_;
  RunnerHostRun& run_;
  RunnerHostChild host_;
  Clock::time_point start_;
  bool watchdogTerm_ = false;
};

// The caller's judgement of the line; whatever it throws makes the line no result.
void acceptLine(const RunnerHostRequest& request, RunnerHostRun& run) {
  try {
    request.acceptResult(*run.line);
  } catch (const std::exception& refusal) {
    run.lineRefused = refusal.what();
  } catch (...) {
    run.lineRefused = "the runner host's result line was refused";
  }
}

}  // namespace

RunnerHostRun runRunnerHost(const RunnerHostRequest& request) {
  if (request.invocation.size() > kMaximumInvocationBytes) {
    throw CommandError("the invocation is larger than " + std::to_string(kMaximumInvocationBytes) + " bytes");
  }
  const Subreaper subreaper;
  const std::vector<pid_t> childrenBefore = subreaper.active() ? childrenOfThisProcess() : std::vector<pid_t>();
  RunnerHostRun run;
  OneShotRun oneShot(request, run);
  RunnerHostChild& host = oneShot.host();
  try {
    const std::optional<kivo::runner_host::RunnerHostProcessIdentity> identity =
        kivo::runner_host::RunnerHostProcessIdentity::of(host.pid());
    if (!identity) throw CommandError("the runner host ended before its start identity could be read");
    run.identity = *identity;
    if (request.recordLease) request.recordLease(*identity);
  } catch (...) {
    host.endAbandoned(kKillGrace);
    throw;
  }

  oneShot.run();
  const process::WaitResult waited = host.reap();
  if (waited.state == process::WaitResult::State::reaped) {
    run.exited = WIFEXITED(waited.status);
    run.status = run.exited ? WEXITSTATUS(waited.status) : WTERMSIG(waited.status);
  }
  // A runner host that gave its result answers for what it leaves behind (an app it launched is
  // meant to outlive it); one that gave none, or a line that is no result, leaves nothing running.
  const std::size_t newline = run.output.find('\n');
  if (!run.outputOverflowed && newline != std::string::npos && newline + 1 == run.output.size()) {
    run.line = run.output.substr(0, newline);
  }
  if (request.acceptResult && !missingResultReason(run)) acceptLine(request, run);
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
  if (cancelledWithoutResult(run)) {
    return "the run was cancelled before the runner host gave a result (" +
           (run.exited ? std::string("it exited without writing anything")
                       : "it was ended by signal " + std::to_string(run.status)) +
           ")";
  }
  if (!run.exited) {
    return std::string("the runner host was ended by signal ") + std::to_string(run.status) +
           (run.watchdogFired ? " from the watchdog" : "") + " before it gave a result";
  }
  const std::string status = "the runner host gave no result (exit status " + std::to_string(run.status) + ")";
  switch (run.status) {
    case 0:
      if (!run.line) return "the runner host exited without exactly one result line";
      return run.lineRefused;
    case kivo::runner_host::kExitUsage: return status + ": it received no readable invocation";
    case kivo::runner_host::kExitSoftware: return status + ": it could not encode its result";
    case kivo::runner_host::kExitNoPermission: return status + ": it could not verify its parent";
    default: return status;
  }
}

bool cancelledWithoutResult(const RunnerHostRun& run) {
  const bool cancelled = run.cancelSent || run.forwardedSignal.has_value();
  if (!cancelled || run.watchdogFired || run.outputOverflowed) return false;
  if (!run.exited) return run.status == SIGTERM || (run.status == SIGKILL && run.killSent);
  return run.status == 0 && run.output.empty();
}

}  // namespace korvane
