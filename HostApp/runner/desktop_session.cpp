/*
 * Runs one runner host child from start to exit in a single loop. Each round act() does whatever
 * is due by the clock (progress, the next request, the watchdog), then serveUntil waits until the
 * nearest deadline or until a callback has set changed_. Output arrives through splitLines, which
 * stores lines and notes readiness and answers; signals arrive through stop, which closes the
 * child's input. Results gather in the caller's DesktopSessionRun, and the exit status is filled
 * in last.
 */
#include "HostApp/runner/desktop_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "HostApp/runner/runner_host_child.h"
#include "KivoProtocol/runner_host/runner_host_process_contract.h"
#include "Support/json/value.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kKeptStandardErrorBytes = 16'384;
// Used twice: as the child's output limit and as the bound on an unfinished line in splitLines.
constexpr std::size_t kLineLimit = 4'000'000;  // above the runner host's longest line
// The time between the watchdog's SIGTERM and the SIGKILL that follows it.
constexpr auto kKillGrace = 10s;
// How soon a request that met a full pipe is tried again.
constexpr auto kFullPipeRetry = 20ms;

// A line that does not parse counts as no frame request, so it is sent without waiting for an
// answer.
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

// The session's own policy around the runner host: the request lines paced (none before the
// guest is ready; after a frame, none until its answer or answerWait), the input closed after the
// last one or on SIGINT or SIGTERM of this program, the output split into lines, the boot
// progress once a second, and the watchdog.
class DesktopSession {
 public:
  DesktopSession(const DesktopSessionRequest& request, DesktopSessionRun& run)
      : request_(request), run_(run), host_(hostRequest(request), {.output = [this] { splitLines(); },
                                                                  .signal = [this](int number) { stop(number); }}) {
    run_.pid = host_.pid();
  }

  void run() {
    startedAt_ = Clock::now();
    while (!finished()) {
      act(Clock::now());
      // exchange clears the flag as it reads it, so a change wakes the loop once and does not keep
      // it spinning.
      host_.serveUntil(nextEvent(), [this] { return std::exchange(changed_, false) || finished(); });
    }
    host_.drain();
    // Output that ended without a newline still counts as a line.
    if (!outputBuffer_.empty()) run_.lines.push_back(std::move(outputBuffer_));
    host_.process().closeInput();
    const platform::process::WaitResult waited = host_.reap();
    // An exit with 3 gives exited = true and status 3; an end by SIGKILL gives exited = false and
    // status 9.
    run_.exited = WIFEXITED(waited.status);
    run_.status = run_.exited ? WEXITSTATUS(waited.status) : WTERMSIG(waited.status);
    run_.standardError = host_.process().error().bytes();
  }

 private:
  // Both are needed: a child that has ended may leave output still to be read, and its output may
  // close before it exits.
  bool finished() const { return host_.ended() && host_.outputEnded(); }

  static RunnerHostChildRequest hostRequest(const DesktopSessionRequest& request) {
    RunnerHostChildRequest host{.executable = request.executable,
                                .arguments = {std::string(kivo::runner_host::kDesktopModeArgument)},
                                .environment = request.environment,
                                .outputLimit = static_cast<std::int64_t>(kLineLimit),
                                .errorLimit = static_cast<std::int64_t>(kKeptStandardErrorBytes)};
    if (request.internet) host.arguments.emplace_back(kivo::runner_host::kInternetArgument);
    return host;
  }

  Clock::time_point nextEvent() const {
    // Once the watchdog has fired its time is past, so the kill time takes its place.
    Clock::time_point next = killAt_ ? *killAt_ : startedAt_ + request_.watchdog;
    if (awaitingAnswerUntil_) next = std::min(next, *awaitingAnswerUntil_);
    if (retryWriteAt_) next = std::min(next, *retryWriteAt_);
    // With 3 s shown last, the next wake for progress is 4 s after the start; once readiness is
    // shown, progress asks for no more wakes.
    if (request_.bootProgress && !readyShown_) next = std::min(next, startedAt_ + progressShown_ + 1s);
    return next;
  }

  void act(Clock::time_point now) {
    showProgress(now);
    // Cleared before the next request is chosen, so a frame that got no answer in time releases
    // its successor in the same round.
    if (awaitingAnswerUntil_ && now >= *awaitingAnswerUntil_) awaitingAnswerUntil_.reset();
    // Requests that get no answer follow one another at once, as far as the pipe takes them.
    do {
      // An empty pending_ is required so that two requests do not mix in the pipe. next_ moves on
      // when a request is queued, while requestsSent waits until it is written whole.
      if (inputOpen_ && run_.ready && pending_.empty() && !awaitingAnswerUntil_ && next_ < request_.requests.size()) {
        const std::string& line = request_.requests[next_++];
        pending_ = line + "\n";
        if (isFrameRequest(line)) awaitingAnswerUntil_ = now + request_.answerWait;
      }
    } while (write(now));
    // A final frame request holds the input open until its answer or its timeout. With no requests
    // at all, 0 == 0 closes the input as soon as the guest is ready.
    if (inputOpen_ && run_.ready && next_ == request_.requests.size() && pending_.empty() && !awaitingAnswerUntil_) {
      closeInput();
    }
    // The flag keeps this to one SIGTERM and one grace period, although the time condition stays
    // true from then on.
    if (!run_.watchdogFired && now >= startedAt_ + request_.watchdog) {
      run_.watchdogFired = true;
      send(SIGTERM);
      killAt_ = now + kKillGrace;
    }
    if (killAt_ && now >= *killAt_) {
      send(SIGKILL);
      killAt_.reset();
    }
  }

  void showProgress(Clock::time_point now) {
    if (!request_.bootProgress || readyShown_) return;
    // The cast cuts off fractions, so 2.9 s shows as 2, and second 0 is not shown because
    // progressShown_ starts there.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - startedAt_);
    if (run_.ready) {
      request_.bootProgress(elapsed, true);
      readyShown_ = true;
    } else if (elapsed > progressShown_) {
      request_.bootProgress(elapsed, false);
      progressShown_ = elapsed;
    }
  }

  // What the pipe takes now; a full pipe is tried again shortly. True when a request was
  // written whole.
  bool write(Clock::time_point now) {
    retryWriteAt_.reset();
    if (pending_.empty() || !inputOpen_) return false;
    const auto written = host_.process().writeInput(pending_);
    if (written) {
      // Keeps what the pipe did not take: of 100 bytes with 60 written, 40 stay for the retry.
      pending_.erase(0, *written);
      if (pending_.empty()) {
        ++run_.requestsSent;
        return true;
      }
      retryWriteAt_ = now + kFullPipeRetry;
    } else if (written.error().code == EAGAIN) {
      retryWriteAt_ = now + kFullPipeRetry;
    } else {
      // An error other than a full pipe ends the sending: the rest of this request is dropped and
      // not counted, and later ones are not started.
      closeInput();
    }
    return false;
  }

  void closeInput() {
    host_.process().closeInput();
    inputOpen_ = false;
    pending_.clear();
  }

  void send(int number) { (void)host_.process().signal(number, platform::process::SignalReach::childOnly); }

  // Sends the child no signal. Closing its input lets it finish by itself, with the watchdog still
  // running in case it does not.
  void stop(int number) {
    run_.signal = number;
    closeInput();  // ends the session
    changed_ = true;
  }

  // Chunks need not end at line ends: "ab" followed by "c\nde" gives the line "abc" and keeps "de"
  // for the next call.
  void splitLines() {
    outputBuffer_ += host_.process().takeOutput();
    std::size_t newline;
    while ((newline = outputBuffer_.find('\n')) != std::string::npos) {
      std::string line = outputBuffer_.substr(0, newline);
      outputBuffer_.erase(0, newline + 1);
      if (isReady(line)) run_.ready = true;
      // Tests how the line begins without parsing it, so "image" or "error" has to be the first
      // key with no space before it. An error ends the wait as well, since no image will follow
      // it.
      if (awaitingAnswerUntil_ && (line.rfind("{\"image\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0)) {
        awaitingAnswerUntil_.reset();
      }
      run_.lines.push_back(std::move(line));
    }
    // Keeps an endless line from growing the buffer without bound: the part so far becomes a line,
    // and what follows starts another.
    if (outputBuffer_.size() > kLineLimit) {
      run_.lines.push_back(std::move(outputBuffer_));
      // A moved-from string has no specified content, so it is emptied explicitly.
      outputBuffer_.clear();
    }
    changed_ = true;
  }

  // Both are references, so the request and the run must outlive the session, as they do in
  // runDesktopSession.
  const DesktopSessionRequest& request_;
  DesktopSessionRun& run_;
  RunnerHostChild host_;
  Clock::time_point startedAt_;
  // Set while a frame request is outstanding; no further request is queued until it is cleared.
  std::optional<Clock::time_point> awaitingAnswerUntil_;
  std::optional<Clock::time_point> retryWriteAt_;
  std::optional<Clock::time_point> killAt_;
  std::string pending_;  // bytes of the request being written
  std::string outputBuffer_;
  // Index of the first request not yet queued.
  std::size_t next_ = 0;
  std::chrono::seconds progressShown_{0};
  bool readyShown_ = false;
  bool inputOpen_ = true;
  bool changed_ = false;
};

}  // namespace

DesktopSessionRun runDesktopSession(const DesktopSessionRequest& request) {
  DesktopSessionRun run;
  DesktopSession session(request, run);
  session.run();
  return run;
}

}  // namespace korvane
