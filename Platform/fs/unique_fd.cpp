/*
 * Ownership moves through release(), which leaves -1 behind, so the previous holder's destructor
 * has nothing to close.
 */
#include "Platform/fs/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  // The inequality test keeps reset(get()) from closing the descriptor it is about to store.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() noexcept {
  // Released before closing, so a failed ::close is not repeated by the destructor.
  const int fd = release();
  if (fd < 0) return Status::success();
  if (::close(fd) != 0 && errno != EINTR) return lastError("close");
  return Status::success();
}

Result<UniqueFd> duplicate(int fd, int minimum) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, minimum);
  if (copy < 0) return lastError("fcntl(F_DUPFD_CLOEXEC)");
  return UniqueFd(copy);
}

}  // namespace platform::fs
