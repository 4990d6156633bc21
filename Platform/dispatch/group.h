// A dispatch group: a count of outstanding pieces of work that can be waited on. enter()
// adds one, leave() takes one away; waiters and notifications are released when the count
// returns to zero. A Group is a cheap, copyable handle; copies share one count.
//
//   Group exited;
//   exited.enter();
//   watchChild(pid, [exited] { exited.leave(); });
//   bool inTime = exited.waitFor(std::chrono::seconds(1));
#pragma once

#include <chrono>
#include <memory>

#include "Platform/dispatch/queue.h"

namespace platform::dispatch {

class Group {
 public:
  Group();

  void enter() const;
  // Leaving more often than entering is a programming error and aborts the process.
  void leave() const;

  // Runs `task` on `queue` inside the group: enter() now, leave() after the task.
  void async(const Queue& queue, Task task) const;

  // True when the count is zero by `deadline`; false if the deadline passed first.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
  bool waitFor(std::chrono::steady_clock::duration timeout) const;
  void wait() const;

  // Runs `task` on `queue` once the count is zero: at once if it is zero now.
  void notify(const Queue& queue, Task task) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
