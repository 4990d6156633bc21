// The runner host as a child of this program, started and watched the one way both of its runs
// (the one-shot run and the desktop session) need: a supervised child whose standard input stays
// open for the run to write, whose output is read as it comes and whose end is noticed on a run
// loop of the calling thread, where this program's SIGINT and SIGTERM arrive too (while they
// could be held, see HeldSignals; otherwise they keep their default action). What a run does
// with each event, and when, is its own policy.
//
//   RunnerHostChild host({.executable = brannic, .outputLimit = 8 << 20, .errorLimit = 16 << 10},
//                        {.output = [&] { ... }, .signal = [&](int number) { ... }});
//   while (!host.ended()) host.serveUntil(nextDeadline(), [&] { return host.ended(); });
//   host.drain();
//   const platform::process::WaitResult status = host.reap();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/dispatch/read_source.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/dispatch/signal_source.h"
#include "Platform/process/supervised_child.h"

namespace korvane {

struct RunnerHostChildRequest {
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::int64_t outputLimit = 1;  // bytes of standard output kept (see OutputCapture)
  std::int64_t errorLimit = 1;   // bytes of standard error kept
};

class RunnerHostChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Called on the serving thread, inside serveUntil().
  struct Events {
    std::function<void()> output;            // output was read, or a stream ended
    std::function<void(int signal)> signal;  // SIGINT or SIGTERM of this program
  };

  // Starts the runner host; a CommandError when it cannot be started or identified.
  RunnerHostChild(const RunnerHostChildRequest& request, Events events);
  ~RunnerHostChild();
  RunnerHostChild(const RunnerHostChild&) = delete;
  RunnerHostChild& operator=(const RunnerHostChild&) = delete;

  platform::process::SupervisedChild& process() { return *child_; }
  pid_t pid() const { return child_->pid(); }

  // Serves the events until `done` answers true (asked after each event) or `deadline` passes.
  void serveUntil(Clock::time_point deadline, const std::function<bool()>& done);
  // The end has been seen by serveUntil().
  bool ended() const { return ended_; }
  // Both output streams reached their end, or reading them failed.
  bool outputEnded() const { return !reading_; }

  // Reads what the output streams still hold, without waiting.
  void drain();
  // For a runner host given up on before its run: its input closed (a runner host ends at once
  // on an empty invocation), `grace` for it to end, then SIGKILL; reaped either way.
  void endAbandoned(Clock::duration grace);
  // Reaps a runner host whose end was seen (at once), or waits for it.
  platform::process::WaitResult reap();

 private:
  // One read of both streams; true when bytes were kept.
  bool read();

  platform::dispatch::HeldSignals held_;
  platform::dispatch::RunLoop loop_;
  std::shared_ptr<platform::process::SupervisedChild> child_;
  Events events_;
  bool ended_ = false;
  bool reading_ = true;
  std::optional<platform::dispatch::SignalSource> signals_;
  std::optional<platform::dispatch::ReadSource> output_;
  std::optional<platform::dispatch::ReadSource> error_;
};

}  // namespace korvane
