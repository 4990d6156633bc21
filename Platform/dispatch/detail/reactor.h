// Internal: a level-triggered epoll set. Each registration fires its callback when its
// descriptor is readable (or, for a write registration, writable), has hung up or failed; a one-shot registration then
// stays quiet until re-armed, so a handler that runs later on a queue is never flooded while it catches up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/fs/sys_error.h"

namespace platform::dispatch::detail {

class Reactor {
 public:
  using Callback = std::function<void()>;

  Reactor();  // throws std::system_error when no epoll instance can be made
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Registers `fd`; returns the registration id. The callback may run on the waiting
  // thread at any time until unwatch() returns (and, rarely, once more just after).
  fs::Result<std::uint64_t> watch(int fd, Callback onReady, bool oneShot, bool forWriting = false);
  fs::Status rearm(std::uint64_t id, int fd, bool forWriting = false);
  // Removes the registration; `fd` must still be open (closing first could remove another
  // registration that reused the number).
  void unwatch(std::uint64_t id, int fd);

  // Waits up to `timeoutMs` (-1: no limit) and runs the callbacks of ready descriptors.
  void waitOnce(int timeoutMs);

 private:
  int epoll_ = -1;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Callback>> callbacks_;
  std::uint64_t nextId_ = 1;
};

}  // namespace platform::dispatch::detail
