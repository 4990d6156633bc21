#include "HostApp/runner/desktop_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "HostApp/cli/command.h"
#include "KivoProtocol/runner_host/runner_host_process_contract.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Support/json/value.h"

namespace korvane {
namespace {

namespace fs = platform::fs;
namespace process = platform::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kKeptStandardErrorBytes = 16'384;
constexpr std::size_t kLineLimit = 4'000'000;  // above the runner host's longest line
constexpr auto kKillGrace = 10s;

bool isFrameRequest(const std::string& line) {
  try {
    const support::json::Value value = support::json::parse(line);
    const support::json::Value* action = value.find("action");
    return action && action->asString() && *action->asString() == "frame";
  } catch (const std::exception&) {
    return false;
  }
}

bool isReady(const std::string& line) {
  try {
    const support::json::Value value = support::json::parse(line);
    const support::json::Value* ready = value.find("ready");
    return ready && ready->asBool() && *ready->asBool();
  } catch (const std::exception&) {
    return false;
  }
}

// SIGINT and SIGTERM as readable events while the session runs (when they can still be blocked
// for every thread); otherwise they keep their default action.
class Signals {
 public:
  Signals() {
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &previous_) != 0) return;
    if (platform::dispatch::blockSignalsBeforeThreads({SIGINT, SIGTERM}) !=
        platform::dispatch::BlockSignalsResult::blocked) {
      return;
    }
    restore_ = true;
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  ~Signals() {
    while (take()) {}
    fd_.reset();
    if (restore_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  int fd() const { return fd_.get(); }
  std::optional<int> take() {
    if (!fd_) return std::nullopt;
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t previous_{};
  bool restore_ = false;
  fs::UniqueFd fd_;
};

// Reads what is available; false at the end of the stream or on an error.
bool readAvailable(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

DesktopSessionRun runDesktopSession(const DesktopSessionRequest& request) {
  Signals signals;
  auto input = process::makePipe();
  auto output = process::makePipe();
  auto errors = process::makePipe();
  if (!input || !output || !errors) throw CommandError("cannot make the runner host's pipes");
  process::SpawnRequest spawn;
  spawn.executable = request.executable;
  spawn.arguments = {std::string(brannic::kDesktopModeArgument)};
  if (request.internet) spawn.arguments.emplace_back(brannic::kInternetArgument);
  spawn.environment = request.environment;
  spawn.standardInput = input->readEnd.get();
  spawn.standardOutput = output->writeEnd.get();
  spawn.standardError = errors->writeEnd.get();
  const process::SpawnResult started = process::spawnProcess(spawn);
  input->readEnd.reset();
  output->writeEnd.reset();
  errors->writeEnd.reset();
  if (!started.ok()) throw CommandError("cannot start the runner host " + request.executable);

  DesktopSessionRun run;
  run.pid = started.pid;
  fs::UniqueFd toHost = std::move(input->writeEnd);
  fs::UniqueFd fromHost = std::move(output->readEnd);
  fs::UniqueFd hostErrors = std::move(errors->readEnd);
  (void)process::setNonBlocking(toHost.get());
  (void)process::setNonBlocking(fromHost.get());
  (void)process::setNonBlocking(hostErrors.get());

  const Clock::time_point startedAt = Clock::now();
  std::optional<Clock::time_point> awaitingAnswerUntil;
  std::optional<Clock::time_point> killAt;
  std::string pending;  // bytes of the request being written
  std::string outputBuffer;
  std::string errorBuffer;
  std::size_t next = 0;

  const auto finishedSending = [&] { return next == request.requests.size() && pending.empty(); };
  std::chrono::seconds progressShown{0};
  bool readyShown = false;
  while (fromHost || hostErrors) {
    const Clock::time_point now = Clock::now();
    if (request.bootProgress && !readyShown) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - startedAt);
      if (run.ready) {
        request.bootProgress(elapsed, true);
        readyShown = true;
      } else if (elapsed > progressShown) {
        request.bootProgress(elapsed, false);
        progressShown = elapsed;
      }
    }
    if (awaitingAnswerUntil && now >= *awaitingAnswerUntil) awaitingAnswerUntil.reset();
    if (toHost && run.ready && pending.empty() && !awaitingAnswerUntil && next < request.requests.size()) {
      const std::string& line = request.requests[next++];
      pending = line + "\n";
      if (isFrameRequest(line)) awaitingAnswerUntil = now + request.answerWait;
    }
    if (toHost && run.ready && finishedSending() && !awaitingAnswerUntil) toHost.reset();
    if (!run.watchdogFired && now >= startedAt + request.watchdog) {
      run.watchdogFired = true;
      ::kill(run.pid, SIGTERM);
      killAt = now + kKillGrace;
    }
    if (killAt && now >= *killAt) {
      ::kill(run.pid, SIGKILL);
      killAt.reset();
    }

    std::vector<pollfd> polls;
    if (fromHost) polls.push_back({fromHost.get(), POLLIN, 0});
    if (hostErrors) polls.push_back({hostErrors.get(), POLLIN, 0});
    if (toHost && !pending.empty()) polls.push_back({toHost.get(), POLLOUT, 0});
    if (signals.fd() >= 0) polls.push_back({signals.fd(), POLLIN, 0});
    ::poll(polls.data(), polls.size(), 200);
    for (const pollfd& p : polls) {
      if (p.revents == 0) continue;
      if (p.fd == signals.fd()) {
        if (const std::optional<int> signal = signals.take()) {
          run.signal = signal;
          toHost.reset();  // ends the session
          pending.clear();
        }
      } else if (toHost && p.fd == toHost.get()) {
        const auto written = process::writeWithoutSigpipe(toHost.get(), pending.data(), pending.size());
        if (written) {
          pending.erase(0, *written);
          if (pending.empty()) ++run.requestsSent;
        } else if (written.error().code != EAGAIN) {
          toHost.reset();
          pending.clear();
        }
      } else if (fromHost && p.fd == fromHost.get()) {
        if (!readAvailable(fromHost.get(), outputBuffer)) fromHost.reset();
        std::size_t newline;
        while ((newline = outputBuffer.find('\n')) != std::string::npos) {
          std::string line = outputBuffer.substr(0, newline);
          outputBuffer.erase(0, newline + 1);
          if (isReady(line)) run.ready = true;
          if (awaitingAnswerUntil && (line.rfind("{\"image\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0)) {
            awaitingAnswerUntil.reset();
          }
          run.lines.push_back(std::move(line));
        }
        if (outputBuffer.size() > kLineLimit) {
          run.lines.push_back(std::move(outputBuffer));
          outputBuffer.clear();
        }
      } else if (hostErrors && p.fd == hostErrors.get()) {
        if (!readAvailable(hostErrors.get(), errorBuffer)) hostErrors.reset();
        if (errorBuffer.size() > kKeptStandardErrorBytes) errorBuffer.resize(kKeptStandardErrorBytes);
      }
    }
  }
  if (!outputBuffer.empty()) run.lines.push_back(std::move(outputBuffer));
  toHost.reset();
  const process::WaitResult waited = process::waitExit(run.pid);
  run.exited = WIFEXITED(waited.status);
  run.status = run.exited ? WEXITSTATUS(waited.status) : WTERMSIG(waited.status);
  run.standardError = std::move(errorBuffer);
  return run;
}

}  // namespace korvane
