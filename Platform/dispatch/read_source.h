// A readability source: calls a handler on a queue whenever a descriptor has data to read,
// has reached end of file or has failed, until cancelled. Calls never overlap; the descriptor
// is looked at again only after the handler returns, and a handler that leaves data unread is
// called again. The caller keeps owning the descriptor and must keep it open until cancel()
// (or the destructor) has returned.
//
//   auto source = ReadSource::start(pipe.readEnd.get(), queue, [&] { drainSome(); });
//   ...
//   source->cancel();   // no handler running or to come once this returns
#pragma once

#include <memory>

#include "Platform/dispatch/queue.h"
#include "Platform/fs/sys_error.h"

namespace platform::dispatch {

namespace detail {
class SourceCore;
}

class ReadSource {
 public:
  // Fails for descriptors epoll cannot watch (regular files: EPERM) and for a descriptor
  // that already has a source on a queue served by the same reactor (EEXIST).
  static fs::Result<ReadSource> start(int fd, const Queue& queue, Task handler);

  ReadSource(ReadSource&&) noexcept;
  ReadSource& operator=(ReadSource&&) noexcept;
  ~ReadSource();  // cancels

  // Stops the source. Once it returns, the handler is not running and will not run again;
  // called from inside the handler it returns at once and the handler is not called again.
  void cancel();

 private:
  explicit ReadSource(std::shared_ptr<detail::SourceCore> core);
  std::shared_ptr<detail::SourceCore> core_;
};

}  // namespace platform::dispatch
