// Bounded capture of one output pipe of a child: owns the pipe's read end (non-blocking), reads
// whatever is there without waiting, keeps at most `limit` bytes and drops the rest while
// recording that it did. Bytes beyond the limit are still read and discarded, so a chatty
// child never stalls on a full pipe. No lock: one owner drains it from one thread.
//
//   auto capture = OutputCapture::make(std::move(pipe.readEnd), 65'536);
//   capture->drain(131'072);   // repeatedly while the child runs, once more after
#pragma once

#include <cstdint>
#include <string>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::process {

class OutputCapture {
 public:
  // Takes ownership of `handle` (closed when the capture goes, also on failure). EINVAL for a
  // limit below 1; the fcntl error when the descriptor cannot be made non-blocking.
  static fs::Result<OutputCapture> make(fs::UniqueFd handle, std::int64_t limit);

  // Reads what the pipe holds now, at most `maxBytes` in this call. End of file and "nothing
  // now" end the call normally; another read error is returned (bytes kept stay kept).
  fs::Status drain(std::int64_t maxBytes);

  const std::string& bytes() const { return bytes_; }
  // Moves out the bytes kept so far, for a reader that consumes the stream as it comes; the
  // limit then bounds what is kept from here on. Truncation, once recorded, stays recorded.
  std::string take();
  bool truncated() const { return truncated_; }
  // The pipe's read end (still owned by the capture), and whether a drain met its end of file.
  int fd() const { return handle_.get(); }
  bool reachedEnd() const { return reachedEnd_; }
  std::int64_t limit() const { return limit_; }

 private:
  OutputCapture(fs::UniqueFd handle, std::int64_t limit) : handle_(std::move(handle)), limit_(limit) {}

  fs::UniqueFd handle_;
  std::string bytes_;
  bool truncated_ = false;
  bool reachedEnd_ = false;
  std::int64_t limit_;
};

}  // namespace platform::process
