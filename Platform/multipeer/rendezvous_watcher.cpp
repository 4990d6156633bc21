/*
 * Two triggers, inotify wakeups and a repeating timer, lead to the same full comparison of the
 * directory with the names already reported. start() ties both to the queue given and queues a
 * first pass; drainEvents() and the timer end in rescan(), which alone calls the handlers. known_
 * carries the state from pass to pass without a lock, so passes must not overlap; mutex_ guards
 * the cancelled flag and the two sources.
 */
#include "Platform/multipeer/rendezvous_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace platform::multipeer {

RendezvousWatcher::RendezvousWatcher(Private, RendezvousDirectory directory, dispatch::Queue queue, Found found,
                                     Lost lost)
    : directory_(std::move(directory)), queue_(std::move(queue)), found_(std::move(found)), lost_(std::move(lost)) {}

RendezvousWatcher::StartResult RendezvousWatcher::start(RendezvousDirectory directory, const dispatch::Queue& queue,
                                                        Found found, Lost lost, std::chrono::milliseconds interval) {
  // Out-of-range values are pulled in rather than refused: 0 becomes 10 ms, 5000 becomes 1000 ms.
  interval = std::clamp(interval, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  auto watcher =
      std::make_shared<RendezvousWatcher>(Private{}, std::move(directory), queue, std::move(found), std::move(lost));
  watcher->inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watcher->inotify_)
    return multipeerError(6, std::string("Discovery is unavailable: ") + std::strerror(errno) + ".");
  // Watched through the descriptor, so the watch is on the directory that passed the checks.
  const std::string path = "/proc/self/fd/" + std::to_string(watcher->directory_.descriptor());
  if (::inotify_add_watch(watcher->inotify_.get(), path.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    return multipeerError(6, std::string("Discovery is unavailable: ") + std::strerror(errno) + ".");
  }
  // The watcher owns the sources, so a strong pointer in their callbacks would form a cycle and
  // the destructor would never run.
  std::weak_ptr<RendezvousWatcher> weak = watcher;
  auto events = dispatch::ReadSource::start(watcher->inotify_.get(), queue, [weak] {
    if (auto self = weak.lock()) self->drainEvents();
  });
  if (!events) return multipeerError(6, "Discovery is unavailable: " + events.error().message() + ".");
  auto poll = dispatch::Timer::repeating(queue, interval, [weak] {
    if (auto self = weak.lock()) self->rescan();
  });
  if (!poll) return multipeerError(6, "Discovery is unavailable: " + poll.error().message() + ".");
  {
    std::lock_guard lock(watcher->mutex_);
    watcher->events_.emplace(std::move(events.value()));
    watcher->poll_.emplace(std::move(poll.value()));
  }
  // Files already present raise no inotify event; this pass reports them without waiting for the
  // timer.
  queue.async([weak] {
    if (auto self = weak.lock()) self->rescan();
  });
  return watcher;
}

RendezvousWatcher::~RendezvousWatcher() { cancel(); }

void RendezvousWatcher::cancel() {
  std::optional<dispatch::ReadSource> events;
  std::optional<dispatch::Timer> poll;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    events = std::move(events_);
    poll = std::move(poll_);
    // A moved-from optional still holds a value; without the resets a second cancel() would act on
    // moved-from sources.
    events_.reset();
    poll_.reset();
  }
  // Cancelled outside the lock, which rescan() also takes.
  if (events) events->cancel();
  if (poll) poll->cancel();
}

void RendezvousWatcher::drainEvents() {
  alignas(inotify_event) char buffer[4096];
  // What the events say is dropped, as rescan() reads the directory itself. The descriptor is
  // non-blocking, so read() fails once the queue is empty and ends the loop.
  while (::read(inotify_.get(), buffer, sizeof buffer) > 0) {}
  rescan();
}

void RendezvousWatcher::rescan() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
  }
  std::vector<FoundAdvertisement> now = directory_.scan();
  std::set<std::string> present;
  for (const FoundAdvertisement& entry : now) present.insert(entry.name);
  for (auto it = known_.begin(); it != known_.end();) {
    if (present.count(it->first) == 0) {
      // Copied first, because erase() destroys the key.
      const std::string name = it->first;
      it = known_.erase(it);
      lost_(name);
    } else {
      ++it;
    }
  }
  for (const FoundAdvertisement& entry : now) {
    // emplace() does nothing for a known name, so an entry is reported once for as long as it
    // stays present.
    if (known_.emplace(entry.name, entry.advertisement).second) found_(entry);
  }
}

}  // namespace platform::multipeer
