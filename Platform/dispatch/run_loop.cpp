#include "Platform/dispatch/run_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>

#include "Platform/dispatch/detail/queue_impl.h"

namespace platform::dispatch {
namespace detail {

// The queue of one run loop: tasks wait in a list; an eventfd in the loop's own reactor
// wakes the serving thread when a task is posted from elsewhere.
class LoopQueue final : public QueueImpl {
 public:
  // `owner` is the serving thread's id, or 0 for "the main thread, whichever process this is".
  LoopQueue(std::string label, pid_t owner) : QueueImpl(std::move(label)), owner_(owner) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    auto watched = reactor_.watch(
        wake_, [this] { drainWake(); }, /*oneShot=*/false);
    if (!watched) throw std::system_error(watched.error().code, std::generic_category(), "epoll_ctl");
  }
  ~LoopQueue() override { ::close(wake_); }

  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake();
  }

  bool isCurrent() const override { return QueueImpl::isCurrent() || onServingThread(); }

  Reactor& reactor() override { return reactor_; }

  bool onServingThread() const { return ::gettid() == (owner_ != 0 ? owner_ : ::getpid()); }

  RunLoop::RunResult run(std::chrono::steady_clock::time_point deadline, const std::function<bool()>* done) {
    if (!onServingThread()) return RunLoop::RunResult::wrongThread;
    {
      std::lock_guard lock(mutex_);
      ++depth_;
      stopRequested_ = false;
    }
    const RunLoop::RunResult result = serve(deadline, done);
    std::lock_guard lock(mutex_);
    --depth_;
    stopRequested_ = false;
    return result;
  }

  // Drops the tasks waiting now, never to run them: a task can hold what holds this queue (a
  // source's next call holds the source, which holds its queue), so kept they would never go.
  void discardTasks() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(tasks_);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (depth_ == 0) return;
      stopRequested_ = true;
    }
    wake();
  }

 private:
  RunLoop::RunResult serve(std::chrono::steady_clock::time_point deadline, const std::function<bool()>* done) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      bool pending;
      {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return RunLoop::RunResult::stopped;
        pending = !tasks_.empty();
      }
      if (done != nullptr && (*done)()) return RunLoop::RunResult::finished;

      // Look at descriptors and timers (their handlers arrive as tasks), waiting only
      // when there is nothing to run and time is left.
      const Clock::time_point now = Clock::now();
      int timeoutMs = 0;
      if (!pending && now < deadline) {
        if (deadline == Clock::time_point::max()) {
          timeoutMs = -1;
        } else {
          // Rounded up: the loop never reports a deadline before it has passed.
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
          timeoutMs = static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
        }
      }
      reactor_.waitOnce(timeoutMs);

      // Run the tasks waiting now; tasks they post wait for the next pass, so
      // descriptors and timers are looked at in between.
      std::size_t waiting;
      {
        std::lock_guard lock(mutex_);
        waiting = tasks_.size();
      }
      for (; waiting > 0; --waiting) {
        Task task;
        {
          std::lock_guard lock(mutex_);
          if (stopRequested_) return RunLoop::RunResult::stopped;
          if (tasks_.empty()) break;  // a nested run took them
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        runTask(task);
        if (done != nullptr && (*done)()) return RunLoop::RunResult::finished;
      }
      if (Clock::now() >= deadline) return RunLoop::RunResult::timedOut;
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up".
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

  void drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
  }

  const pid_t owner_;
  Reactor reactor_;
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  int depth_ = 0;
  bool stopRequested_ = false;
};

}  // namespace detail

RunLoop::RunLoop() : loop_(std::make_shared<detail::LoopQueue>("run-loop", ::gettid())) {}

RunLoop::RunLoop(MainThread) : loop_(std::make_shared<detail::LoopQueue>("main", 0)) {}

RunLoop::~RunLoop() { loop_->discardTasks(); }

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop(MainThread{});
  return *loop;
}

Queue RunLoop::queue() const { return Queue(loop_); }

// Declared with the queues, defined here: the queues know nothing of the loop that serves the main one.
Queue mainQueue() { return RunLoop::main().queue(); }

RunLoop::RunResult RunLoop::run() { return loop_->run(std::chrono::steady_clock::time_point::max(), nullptr); }

RunLoop::RunResult RunLoop::runUntil(std::chrono::steady_clock::time_point deadline) {
  return loop_->run(deadline, nullptr);
}

RunLoop::RunResult RunLoop::runUntil(std::chrono::steady_clock::time_point deadline,
                                     const std::function<bool()>& done) {
  return loop_->run(deadline, &done);
}

void RunLoop::stop() { loop_->stop(); }

}  // namespace platform::dispatch
