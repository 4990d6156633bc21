/*
 * Carries readiness from the reactor to a handler on a queue: the reactor's callback submits
 * fire(), which runs the handler and then re-arms the one-shot registration. The mutex guards the
 * state shared by fire() and cancel(), and is released during the handler so that the handler can
 * call cancel().
 */
#include "Platform/dispatch/detail/source_core.h"

#include "Platform/dispatch/detail/queue_impl.h"

namespace platform::dispatch::detail {

SourceCore::SourceCore(Private, int fd, fs::UniqueFd owned, const Queue& queue, Handler handler, bool forWriting)
    : fd_(fd), owned_(std::move(owned)), queue_(queue), handler_(std::move(handler)), forWriting_(forWriting) {}

fs::Result<std::shared_ptr<SourceCore>> SourceCore::start(int fd, fs::UniqueFd owned, const Queue& queue,
                                                          Handler handler, bool forWriting) {
  auto core = std::make_shared<SourceCore>(Private{}, fd, std::move(owned), queue, std::move(handler), forWriting);
  // Held while registering so that a first event cannot reach fire() before the
  // registration id is known.
  std::lock_guard lock(core->mutex_);
  // Weak, so the callback held by the reactor does not keep the core alive; the queued task holds
  // a strong reference instead.
  std::weak_ptr<SourceCore> weak = core;
  auto registration = queue.impl().reactor().watch(
      fd,
      [weak] {
        if (auto self = weak.lock()) self->queue_.async([self] { self->fire(); });
      },
      /*oneShot=*/true, forWriting);
  if (!registration) return registration.error();
  core->registration_ = *registration;
  return core;
}

void SourceCore::fire() {
  {
    std::lock_guard lock(mutex_);
    // Reached when cancel() came after the event was queued but before this task ran.
    if (cancelled_) return;
    running_ = true;
    runner_ = std::this_thread::get_id();
  }
  const bool keepWatching = handler_();
  std::lock_guard lock(mutex_);
  running_ = false;
  idle_.notify_all();
  // The handler or another thread may have cancelled meanwhile, and the descriptor may already be
  // closed, so it must not be touched.
  if (cancelled_) return;
  if (!keepWatching) {
    cancelled_ = true;
    queue_.impl().reactor().unwatch(registration_, fd_);
    return;
  }
  // A failure here means the descriptor was closed under the source: it goes quiet.
  (void)queue_.impl().reactor().rearm(registration_, fd_, forWriting_);
}

void SourceCore::cancel() {
  std::unique_lock lock(mutex_);
  if (!cancelled_) {
    cancelled_ = true;
    queue_.impl().reactor().unwatch(registration_, fd_);
  }
  const std::thread::id self = std::this_thread::get_id();
  // Without the runner check, a handler cancelling its own source would wait for itself forever.
  idle_.wait(lock, [&] { return !running_ || runner_ == self; });
}

}  // namespace platform::dispatch::detail
