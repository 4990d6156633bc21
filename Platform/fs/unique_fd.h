// UniqueFd owns one file descriptor and closes it exactly once. Every descriptor that
// platform::fs hands out is a UniqueFd and is close-on-exec, so no child inherits it.
//
//   Result<UniqueFd> fd = openAt(AT_FDCWD, "/etc/hostname", O_RDONLY);
//   if (fd) use(fd->get());   // closed when `fd` goes out of scope
#pragma once

#include "Platform/fs/sys_error.h"

namespace platform::fs {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  int release() noexcept;
  // Closes the owned descriptor (errors ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the owned descriptor and reports the close error; the descriptor is gone
  // either way (Linux never leaves it open after close, even on EINTR).
  Status close() noexcept;

 private:
  int fd_ = -1;
};

// A close-on-exec duplicate of `fd` numbered `minimum` or above (F_DUPFD_CLOEXEC).
Result<UniqueFd> duplicate(int fd, int minimum = 0);

}  // namespace platform::fs
