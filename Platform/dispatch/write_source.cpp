/*
 * Binds a private duplicate of the caller's descriptor to a SourceCore that watches it for
 * writing, and leaves all event handling to that core.
 */
#include "Platform/dispatch/write_source.h"

#include <fcntl.h>

#include "Platform/dispatch/detail/source_core.h"

namespace platform::dispatch {

fs::Result<WriteSource> WriteSource::start(int fd, const Queue& queue, Handler handler) {
  // epoll keeps one registration per descriptor: a duplicate lets readability be watched too.
  fs::UniqueFd duplicate(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return fs::lastError("fcntl");
  // Read out first, because the call below moves `duplicate` away while also needing its number.
  const int watched = duplicate.get();
  auto core = detail::SourceCore::start(watched, std::move(duplicate), queue, std::move(handler),
                                        /*forWriting=*/true);
  if (!core) return core.error();
  return WriteSource(std::move(*core));
}

WriteSource::WriteSource(std::shared_ptr<detail::SourceCore> core) : core_(std::move(core)) {}
WriteSource::WriteSource(WriteSource&&) noexcept = default;

WriteSource& WriteSource::operator=(WriteSource&& other) noexcept {
  if (this != &other) {
    // The source held so far must end before its core is replaced.
    cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

WriteSource::~WriteSource() { cancel(); }

void WriteSource::cancel() {
  // Null once this object has been moved from, which makes destroying it harmless.
  if (core_) core_->cancel();
}

}  // namespace platform::dispatch
