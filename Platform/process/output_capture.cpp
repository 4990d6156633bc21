/*
 * Collects a pipe's output in a string that never grows past the limit. make switches the
 * descriptor to non-blocking mode, which drain relies on to return when the pipe is empty. take
 * empties the string, and since drain works out its room from the string's size, that frees the
 * whole limit again.
 */
#include "Platform/process/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace platform::process {

fs::Result<OutputCapture> OutputCapture::make(fs::UniqueFd handle, std::int64_t limit) {
  if (limit < 1) return fs::SysError{"capture", EINVAL};
  const int flags = ::fcntl(handle.get(), F_GETFL);
  if (flags < 0) return fs::lastError("fcntl");
  if (::fcntl(handle.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fs::lastError("fcntl");
  return OutputCapture(std::move(handle), limit);
}

std::string OutputCapture::take() {
  std::string taken = std::move(bytes_);
  // A moved-from string has unspecified content, and drain counts on its size being zero here.
  bytes_.clear();
  return taken;
}

fs::Status OutputCapture::drain(std::int64_t maxBytes) {
  std::array<char, 8'192> buffer{};
  std::int64_t readNow = 0;
  while (readNow < maxBytes) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(maxBytes - readNow, buffer.size()));
    const ssize_t count = ::read(handle_.get(), buffer.data(), wanted);
    if (count == 0) {
      reachedEnd_ = true;
      return {};
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return fs::lastError("read");
    }
    readNow += count;
    // With limit 10 and 25 bytes read, room is 10: ten bytes are kept and truncated_ is set.
    // Exactly 10 bytes fit without setting it.
    const std::int64_t room = limit_ - static_cast<std::int64_t>(bytes_.size());
    if (room >= count) {
      bytes_.append(buffer.data(), static_cast<std::size_t>(count));
    } else {
      truncated_ = true;
      if (room > 0) bytes_.append(buffer.data(), static_cast<std::size_t>(room));
    }
  }
  return {};
}

}  // namespace platform::process
