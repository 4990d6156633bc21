// Timers that run a handler on a queue: once after a delay, or repeatedly at an interval
// (the first call one interval after the start). Built on the monotonic clock, so changes
// of the wall clock do not move them. Expirations missed while the queue was busy are
// folded into one call.
//
//   auto poll = Timer::repeating(mainQueue(), 50ms, [&] { checkDeadline(); });
//   ...
//   poll->cancel();
#pragma once

#include <chrono>
#include <memory>

#include "Platform/dispatch/queue.h"
#include "Platform/fs/sys_error.h"

namespace platform::dispatch {

namespace detail {
class SourceCore;
}

class Timer {
 public:
  // A delay of zero or less fires as soon as the queue gets to it.
  static fs::Result<Timer> once(const Queue& queue, std::chrono::nanoseconds delay, Task handler);
  // The interval must be positive (EINVAL otherwise).
  static fs::Result<Timer> repeating(const Queue& queue, std::chrono::nanoseconds interval, Task handler);

  Timer(Timer&&) noexcept;
  Timer& operator=(Timer&&) noexcept;
  ~Timer();  // cancels

  // Once it returns, the handler is not running and will not run again; called from inside
  // the handler it returns at once and the handler is not called again.
  void cancel();

 private:
  explicit Timer(std::shared_ptr<detail::SourceCore> core);
  std::shared_ptr<detail::SourceCore> core_;
};

}  // namespace platform::dispatch
