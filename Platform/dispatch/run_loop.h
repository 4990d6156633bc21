// A run loop: a queue served by one thread, which runs the loop's tasks, timers and
// descriptor sources only while it is inside run() or runUntil(). RunLoop::main() is the
// process's main loop, served by the main thread; its queue is mainQueue().
//
//   while (!worker.finished()) {
//       RunLoop::main().runUntil(std::chrono::steady_clock::now() + 50ms);
//   }
//
// A stop() ends the run in progress; a stop() while no run is in progress is ignored.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/dispatch/queue.h"

namespace platform::dispatch {

namespace detail {
class LoopQueue;
}

class RunLoop {
 public:
  enum class RunResult {
    finished,     // the `done` predicate answered true
    timedOut,     // the deadline was reached
    stopped,      // stop() was called during the run
    wrongThread,  // called from a thread other than the one that serves this loop
  };

  // A loop served by the calling thread (for tests and for threads with their own loop).
  RunLoop();
  // Tasks still waiting on the loop's queue are dropped, never run.
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The process's main loop, served by the main thread. Never destroyed.
  static RunLoop& main();

  Queue queue() const;

  // Runs until stop().
  RunResult run();

  // Runs until `deadline` (returning no earlier) or stop().
  RunResult runUntil(std::chrono::steady_clock::time_point deadline);

  // As above, but also returns `finished` as soon as `done()` answers true. `done` is asked
  // before the first wait and after every task the loop runs; a change made on another
  // thread is noticed when that thread posts to this loop or when the loop next wakes.
  RunResult runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

  // Ends the run in progress; safe from any thread and from the loop's own tasks.
  void stop();

 private:
  struct MainThread {};
  explicit RunLoop(MainThread);

  std::shared_ptr<detail::LoopQueue> loop_;
};

}  // namespace platform::dispatch
