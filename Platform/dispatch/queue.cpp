#include "Platform/dispatch/queue.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/dispatch/detail/queue_impl.h"

namespace platform::dispatch {
namespace detail {
namespace {

thread_local const QueueImpl* currentQueue = nullptr;

// Blocks every asynchronous signal in the calling thread until destroyed, so the threads it
// starts inherit that mask. Faults stay deliverable: a blocked SIGSEGV would kill silently.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, fault);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~AsynchronousSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
  AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// The process-wide worker threads and the reactor thread behind the global and serial
// queues. Never destroyed: its threads may be inside tasks when the process exits.
class ThreadPool {
 public:
  static ThreadPool& shared() {
    static ThreadPool* pool = new ThreadPool();
    return *pool;
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    available_.notify_one();
  }

  Reactor& reactor() { return reactor_; }

 private:
  ThreadPool() {
    const AsynchronousSignalsBlocked blocked;
    const unsigned workers = std::max(8u, 2 * std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
    std::thread([this] {
      for (;;) reactor_.waitOnce(-1);
    }).detach();
  }

  [[noreturn]] void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Task> tasks_;
  Reactor reactor_;
};

class GlobalQueue final : public QueueImpl {
 public:
  GlobalQueue() : QueueImpl("global") {}
  void post(Task task) override {
    ThreadPool::shared().post([self = shared_from_this(), this, task = std::move(task)] { runTask(task); });
  }
  Reactor& reactor() override { return ThreadPool::shared().reactor(); }
};

// A serial queue keeps at most one drain step in the pool at a time; each step runs one
// task and, if more are waiting, puts the next step at the back of the pool's line.
class SerialQueue final : public QueueImpl {
 public:
  using QueueImpl::QueueImpl;

  void post(Task task) override {
    bool schedule;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) scheduleStep();
  }

  Reactor& reactor() override { return ThreadPool::shared().reactor(); }

 private:
  void scheduleStep() {
    ThreadPool::shared().post([self = shared_from_this(), this] { step(); });
  }

  void step() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    runTask(task);
    bool more;
    {
      std::lock_guard lock(mutex_);
      more = !tasks_.empty();
      scheduled_ = more;
    }
    if (more) scheduleStep();
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
};

}  // namespace

bool QueueImpl::isCurrent() const { return currentQueue == this; }

void QueueImpl::runTask(const Task& task) noexcept {
  const QueueImpl* previous = currentQueue;
  currentQueue = this;
  task();
  currentQueue = previous;
}

}  // namespace detail

Queue::Queue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}

void Queue::async(Task task) const { impl_->post(std::move(task)); }

void Queue::sync(const Task& task) const {
  if (impl_->isCurrent()) {
    task();
    return;
  }
  // The promise's shared state outlives both sides, so the waiter may return and unwind
  // while the task's side is still finishing set_value.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  impl_->post([done, &task] {
    task();
    done->set_value();
  });
  finished.wait();
}

bool Queue::isCurrent() const { return impl_->isCurrent(); }

const std::string& Queue::label() const { return impl_->label(); }

Queue makeSerialQueue(std::string label) { return Queue(std::make_shared<detail::SerialQueue>(std::move(label))); }

Queue globalQueue() {
  static const Queue* queue = new Queue(std::make_shared<detail::GlobalQueue>());
  return *queue;
}

bool isMainThread() { return ::gettid() == ::getpid(); }

}  // namespace platform::dispatch
