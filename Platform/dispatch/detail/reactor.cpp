/*
 * Ties epoll events to callbacks: watch() stores a callback under a fresh id and puts that id in
 * the event, and waitOnce() looks it up again. The mutex guards the map and the id counter, and is
 * released while a callback runs, so a callback may itself call watch() or unwatch().
 */
#include "Platform/dispatch/detail/reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace platform::dispatch::detail {

Reactor::Reactor() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

Reactor::~Reactor() { ::close(epoll_); }

fs::Result<std::uint64_t> Reactor::watch(int fd, Callback onReady, bool oneShot, bool forWriting) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    // Stored before epoll_ctl, because a waiting thread can collect the first event at once and
    // would drop it if the id were unknown.
    callbacks_.emplace(id, std::make_shared<Callback>(std::move(onReady)));
  }
  epoll_event event{};
  event.events = (forWriting ? EPOLLOUT : EPOLLIN) | (oneShot ? EPOLLONESHOT : 0u);
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    // Taken first, before the cleanup can change errno.
    const fs::SysError error = fs::lastError("epoll_ctl");
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
    return error;
  }
  return id;
}

fs::Status Reactor::rearm(std::uint64_t id, int fd, bool forWriting) {
  epoll_event event{};
  event.events = (forWriting ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0) return fs::lastError("epoll_ctl");
  return fs::Status::success();
}

void Reactor::unwatch(std::uint64_t id, int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

void Reactor::waitOnce(int timeoutMs) {
  std::array<epoll_event, 32> events{};
  // A failed or interrupted wait gives -1, so the loop below runs no callbacks.
  const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
  for (int i = 0; i < count; ++i) {
    // epoll_event is packed, so its id is copied out before anything takes a reference to it.
    const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
    std::shared_ptr<Callback> callback;
    {
      std::lock_guard lock(mutex_);
      const auto found = callbacks_.find(id);
      if (found == callbacks_.end()) continue;  // unwatched after the event was collected
      // The shared copy keeps the callback alive if unwatch() erases its entry during the call.
      callback = found->second;
    }
    (*callback)();
  }
}

}  // namespace platform::dispatch::detail
