// Internal: the machinery shared by readability, timer and signal sources. The reactor of the
// target queue notices the descriptor; the handler then runs as a task on the queue; the
// registration is re-armed only after the handler has returned, so handler calls never
// overlap and a handler that leaves data unread is simply called again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/dispatch/queue.h"
#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::dispatch::detail {

class SourceCore : public std::enable_shared_from_this<SourceCore> {
 public:
  // Runs on the queue each time the descriptor is ready; answers whether to keep watching.
  using Handler = std::function<bool()>;

  // Watches `fd`, which stays open until cancel() returns; `owned` (may be empty) is
  // closed when the core is released. `forWriting` watches writability instead of readability.
  static fs::Result<std::shared_ptr<SourceCore>> start(int fd, fs::UniqueFd owned, const Queue& queue, Handler handler,
                                                       bool forWriting = false);

  // After cancel() returns the handler is not running (unless cancel was called from the
  // handler itself) and will not run again.
  void cancel();

  struct Private {};
  SourceCore(Private, int fd, fs::UniqueFd owned, const Queue& queue, Handler handler, bool forWriting);

 private:
  void fire();

  const int fd_;
  const fs::UniqueFd owned_;
  const Queue queue_;
  const Handler handler_;
  const bool forWriting_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t registration_ = 0;
  bool cancelled_ = false;
  bool running_ = false;
  std::thread::id runner_;
};

}  // namespace platform::dispatch::detail
