// A writability source: calls a handler on a queue when a descriptor can take more bytes (or
// has hung up or failed), for as long as the handler answers true. A writable descriptor is
// almost always ready, so the handler answers false once it has nothing left to write; the
// source then ends, and a writer starts a new one when it meets a full buffer again.
//
//   auto source = WriteSource::start(fd, queue, [&] { flushSome(); return stillBacklogged(); });
//
// The source watches its own duplicate of the descriptor, so a ReadSource may watch the same
// descriptor at the same time. The caller keeps `fd` open until cancel() has returned.
#pragma once

#include <functional>
#include <memory>

#include "Platform/dispatch/queue.h"
#include "Platform/fs/sys_error.h"

namespace platform::dispatch {

namespace detail {
class SourceCore;
}

class WriteSource {
 public:
  using Handler = std::function<bool()>;
  static fs::Result<WriteSource> start(int fd, const Queue& queue, Handler handler);

  WriteSource(WriteSource&&) noexcept;
  WriteSource& operator=(WriteSource&&) noexcept;
  ~WriteSource();  // cancels

  // Once it returns, the handler is not running and will not run again; called from inside
  // the handler it returns at once.
  void cancel();

 private:
  explicit WriteSource(std::shared_ptr<detail::SourceCore> core);
  std::shared_ptr<detail::SourceCore> core_;
};

}  // namespace platform::dispatch
