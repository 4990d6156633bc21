/*
 * Keeps a shared count of outstanding work and releases waiters and notifications when it reaches
 * zero. One mutex covers the count and the pending list, so notify() either stores its task before
 * the last leave() collects the list or sees zero and submits it directly. Tasks go to their
 * queues after the mutex is released.
 */
#include "Platform/dispatch/group.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::dispatch {

struct Group::State {
  std::mutex mutex;
  std::condition_variable balanced;
  long count = 0;
  std::vector<std::pair<Queue, Task>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() const {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() const {
  std::vector<std::pair<Queue, Task>> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) {
      std::fputs("dispatch group left more often than entered\n", stderr);
      std::abort();
    }
    if (--state_->count != 0) return;
    // Emptying the list means a stored notification is submitted once, even if the group is
    // entered and balanced again.
    ready.swap(state_->notifications);
    state_->balanced.notify_all();
  }
  for (auto& [queue, task] : ready) queue.async(std::move(task));
}

void Group::async(const Queue& queue, Task task) const {
  // Entered before submission, so a wait straight after async() cannot see zero while the task is
  // still queued.
  enter();
  queue.async([group = *this, task = std::move(task)] {
    task();
    group.leave();
  });
}

bool Group::waitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  // The count is checked before blocking, so a balanced group gives true even when the deadline
  // has passed.
  return state_->balanced.wait_until(lock, deadline, [this] { return state_->count == 0; });
}

bool Group::waitFor(std::chrono::steady_clock::duration timeout) const {
  return waitUntil(std::chrono::steady_clock::now() + timeout);
}

void Group::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->balanced.wait(lock, [this] { return state_->count == 0; });
}

void Group::notify(const Queue& queue, Task task) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count != 0) {
      state_->notifications.emplace_back(queue, std::move(task));
      return;
    }
  }
  queue.async(std::move(task));
}

}  // namespace platform::dispatch
