/*
 * Wraps a SourceCore in a movable handle whose destruction cancels it. The adapter around the
 * handler answers true each time, so watching goes on until cancel().
 */
#include "Platform/dispatch/read_source.h"

#include "Platform/dispatch/detail/source_core.h"

namespace platform::dispatch {

fs::Result<ReadSource> ReadSource::start(int fd, const Queue& queue, Task handler) {
  auto core = detail::SourceCore::start(fd, fs::UniqueFd(), queue, [handler = std::move(handler)] {
    handler();
    return true;
  });
  if (!core) return core.error();
  return ReadSource(std::move(*core));
}

ReadSource::ReadSource(std::shared_ptr<detail::SourceCore> core) : core_(std::move(core)) {}
ReadSource::ReadSource(ReadSource&&) noexcept = default;

ReadSource& ReadSource::operator=(ReadSource&& other) noexcept {
  if (this != &other) {
    // Stops the old source first; dropping its core alone would not wait for a running handler.
    cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

ReadSource::~ReadSource() { cancel(); }

void ReadSource::cancel() {
  // A moved-from source has no core left to cancel.
  if (core_) core_->cancel();
}

}  // namespace platform::dispatch
