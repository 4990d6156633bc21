/*
 * Spawns a child process and turns its end, its output and this program's signals into callbacks
 * on one run loop, which turns only inside serveUntil(). Those callbacks leave what they saw in
 * ended_ and reading_, which the caller checks between turns. Once the end has been seen, the
 * caller drains the captures and then reaps. endAbandoned() is the short way out, which the
 * constructor also takes when the output cannot be watched.
 */
#include "HostApp/runner/runner_host_child.h"

#include <signal.h>

#include <cerrno>
#include <variant>

#include "HostApp/cli/command.h"

namespace korvane {

namespace dispatch = platform::dispatch;
namespace process = platform::process;

RunnerHostChild::RunnerHostChild(const RunnerHostChildRequest& request, Events events)
    : held_({SIGINT, SIGTERM}), events_(std::move(events)) {
  process::SupervisedChildRequest supervised;
  supervised.spawn.executable = request.executable;
  supervised.spawn.arguments = request.arguments;
  supervised.spawn.environment = request.environment;
  supervised.outputLimit = request.outputLimit;
  supervised.errorLimit = request.errorLimit;
  supervised.openInput = true;
  auto started = process::SupervisedChild::start(supervised);
  if (const auto* failure = std::get_if<process::StartFailure>(&started)) {
    // Only the spawn and watch stages leave the switch, to be reported with the failure's error
    // code; the other two throw a fixed message.
    switch (failure->stage) {
      case process::StartFailure::Stage::capture: throw CommandError("cannot make the runner host's pipes");
      case process::StartFailure::Stage::identity:
        throw CommandError("the runner host ended before its start identity could be read");
      case process::StartFailure::Stage::spawn:
      case process::StartFailure::Stage::watch: break;
    }
    throw CommandError(systemError("cannot start the runner host", request.executable, failure->code));
  }
  child_ = std::get<std::shared_ptr<process::SupervisedChild>>(std::move(started));

  // ended_ can be a plain bool: the callback runs on the loop, in the thread that reads it.
  child_->ended().notify(loop_.queue(), [this] { ended_ = true; });
  if (held_.held()) {
    auto source = dispatch::SignalSource::start({SIGINT, SIGTERM}, loop_.queue(), [this](int number) {
      if (events_.signal) events_.signal(number);
    });
    if (source) signals_.emplace(std::move(*source));
  }
  auto output = dispatch::ReadSource::start(child_->output().fd(), loop_.queue(), [this] { read(); });
  auto error = dispatch::ReadSource::start(child_->error().fd(), loop_.queue(), [this] { read(); });
  if (!output || !error) {
    // Unwatched output would stall the runner host on a full pipe: it is not run at all.
    endAbandoned(Clock::duration::zero());
    throw CommandError(systemError("cannot watch the runner host's output", request.executable,
                                   !output ? output.error().code : error.error().code));
  }
  output_.emplace(std::move(*output));
  error_.emplace(std::move(*error));
}

RunnerHostChild::~RunnerHostChild() {
  // The sources go before the captures whose descriptors they watch.
  signals_.reset();
  output_.reset();
  error_.reset();
}

void RunnerHostChild::serveUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  (void)loop_.runUntil(deadline, done);
}

// Either source, or drain(), gets both streams pumped by one call. The result compares kept bytes:
// 100 before and 112 after is true, 112 and 112 is false.
bool RunnerHostChild::read() {
  if (!reading_) return false;
  const std::size_t before = child_->output().bytes().size() + child_->error().bytes().size();
  const bool ok = child_->pump();
  const bool grew = child_->output().bytes().size() + child_->error().bytes().size() != before;
  // A stream at its end stays readable: its source goes, or it would be called for ever.
  if (output_ && (!ok || child_->output().reachedEnd())) output_->cancel();
  if (error_ && (!ok || child_->error().reachedEnd())) error_->cancel();
  // One stream's end is not enough: with output ended and error still open, reading goes on for
  // error.
  reading_ = ok && !(child_->output().reachedEnd() && child_->error().reachedEnd());
  // Called after reading_ is updated, so outputEnded() is current inside the callback, and called
  // even when no bytes were added.
  if (events_.output) events_.output();
  return grew;
}

// Each pass may call events_.output, so a caller's bound on the output still applies to these last
// bytes.
void RunnerHostChild::drain() {
  while (read()) {}
}

void RunnerHostChild::endAbandoned(Clock::duration grace) {
  child_->closeInput();
  // This waits on the child's end directly, not through the loop, so no events are delivered
  // meanwhile.
  if (!child_->ended().waitFor(grace)) (void)child_->signal(SIGKILL, process::SignalReach::childOnly);
  (void)reap();
}

// Waiting for the end first is what lets the reap itself use a zero timeout.
process::WaitResult RunnerHostChild::reap() {
  child_->ended().wait();
  return child_->reap(Clock::duration::zero());
}

}  // namespace korvane
