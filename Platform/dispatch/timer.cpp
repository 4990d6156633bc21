/*
 * Runs a handler on a queue from a monotonic timerfd, once or at an interval. Both factories go
 * through startTimer, which arms the descriptor and hands it to a SourceCore; the core's callback
 * reads the expiration count, calls the handler and answers whether to go on. The Timer object
 * owns the way to stop it: destroying or overwriting it cancels.
 */
#include "Platform/dispatch/timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "Platform/dispatch/detail/source_core.h"

namespace platform::dispatch {
namespace {

// timespec wants the nanoseconds below one second, so 1.5 s is split into 1 s and 500000000 ns.
timespec toTimespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

fs::Result<std::shared_ptr<detail::SourceCore>> startTimer(const Queue& queue, std::chrono::nanoseconds delay,
                                                           std::chrono::nanoseconds interval, Task handler) {
  fs::UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!fd) return fs::lastError("timerfd_create");
  // An all-zero expiry would disarm the timer instead of firing it at once.
  itimerspec setting{toTimespec(interval), toTimespec(std::max(delay, std::chrono::nanoseconds(1)))};
  if (::timerfd_settime(fd.get(), 0, &setting, nullptr) != 0) return fs::lastError("timerfd_settime");
  const int raw = fd.get();
  const bool repeats = interval > std::chrono::nanoseconds::zero();
  return detail::SourceCore::start(raw, std::move(fd), queue, [raw, repeats, handler = std::move(handler)] {
    // Reading also resets the count: after three missed expirations one read yields 3 and the
    // handler runs once.
    std::uint64_t expirations = 0;
    if (::read(raw, &expirations, sizeof expirations) != sizeof expirations) return true;  // not yet due
    handler();
    // False after a one-shot call ends the source; a repeating timer answers true and stays armed.
    return repeats;
  });
}

}  // namespace

fs::Result<Timer> Timer::once(const Queue& queue, std::chrono::nanoseconds delay, Task handler) {
  auto core = startTimer(queue, delay, std::chrono::nanoseconds::zero(), std::move(handler));
  if (!core) return core.error();
  return Timer(std::move(*core));
}

fs::Result<Timer> Timer::repeating(const Queue& queue, std::chrono::nanoseconds interval, Task handler) {
  // Checked here because startTimer takes a zero interval to mean a one-shot timer and would not
  // report it.
  if (interval <= std::chrono::nanoseconds::zero()) return fs::SysError{"timerfd_settime", EINVAL};
  auto core = startTimer(queue, interval, interval, std::move(handler));
  if (!core) return core.error();
  return Timer(std::move(*core));
}

Timer::Timer(std::shared_ptr<detail::SourceCore> core) : core_(std::move(core)) {}
Timer::Timer(Timer&&) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // The timer held so far must stop before its core is replaced; the self-assignment test keeps
    // a timer from cancelling itself.
    cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
  if (core_) core_->cancel();
}

}  // namespace platform::dispatch
