// Queues that run tasks on threads the dispatch layer owns. A serial queue runs its tasks one
// at a time in the order they were submitted; the global queue runs tasks concurrently on a
// shared pool of threads; the main queue is served by the main thread inside RunLoop::main()
// (see run_loop.h). A Queue is a cheap, copyable handle; copies name the same queue.
//
//   Queue io = makeSerialQueue("KorvaneNative.AuditLog.io");
//   io.async([] { appendRecord(); });
//   io.sync([&] { snapshot = records; });   // waits until the task has run
//
// Tasks must not throw (an escaping exception terminates the process). Pool threads start on
// first use with every asynchronous signal blocked, so process-directed signals are never
// delivered to them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

using Task = std::function<void()>;

namespace detail {
class QueueImpl;
}

class Queue {
 public:
  // Runs `task` later on this queue; returns at once.
  void async(Task task) const;

  // Runs `task` on this queue and returns once it has run. Called from a task already
  // running on this queue (or, for a run loop's queue, from the thread that serves it),
  // `task` runs at once in place, since waiting would never end. As with any blocking
  // submission, a cycle (a task on A waiting on B while a task on B waits on A) deadlocks.
  void sync(const Task& task) const;

  // True inside a task of this queue, and on the thread that serves a run loop's queue.
  bool isCurrent() const;

  const std::string& label() const;

  friend bool operator==(const Queue& a, const Queue& b) { return a.impl_ == b.impl_; }

  // For the layer's own sources and run loops.
  explicit Queue(std::shared_ptr<detail::QueueImpl> impl);
  detail::QueueImpl& impl() const { return *impl_; }

 private:
  std::shared_ptr<detail::QueueImpl> impl_;
};

// A new serial queue. The label names it for people reading a debugger; it has no effect.
Queue makeSerialQueue(std::string label);

// The shared concurrent queue. Its tasks may run at the same time on different threads;
// tasks that block without bound take a pool thread out of service for that long.
Queue globalQueue();

// The queue of RunLoop::main(), served only while the main thread runs that loop (defined with
// the run loop, which is built on these queues).
Queue mainQueue();

// True on the process's initial thread.
bool isMainThread();

}  // namespace platform::dispatch
