/*
 * Turns single system calls into Result or Status values, with a failure carrying the call's name
 * and errno. Functions that take a path first pass it through detail::pathArgument and return its
 * error before any system call is made. The open, fsync, ftruncate, read and write loops repeat on
 * EINTR, while the other calls report their first failure. No state is kept between calls, and
 * writeAll is the one function built on another, looping over writeSome.
 */
#include "Platform/fs/descriptor_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/fs/path_argument.h"

namespace platform::fs {

Result<UniqueFd> openAt(int dirfd, std::string_view path, int flags, mode_t mode) {
  auto cpath = detail::pathArgument(path, "openat");
  if (!cpath) return cpath.error();
  for (;;) {
    // O_CLOEXEC goes in with the open itself, so no other thread can fork and exec while the
    // descriptor is still inheritable.
    const int fd = ::openat(dirfd, cpath->c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return lastError("openat");
  }
}

Status makeDirectoryAt(int dirfd, std::string_view name, mode_t mode) {
  auto cname = detail::pathArgument(name, "mkdirat");
  if (!cname) return cname.error();
  if (::mkdirat(dirfd, cname->c_str(), mode) != 0) return lastError("mkdirat");
  return Status::success();
}

Status changeModeAt(int dirfd, std::string_view name, mode_t mode) {
  auto path = detail::pathArgument(name, "fchmodat");
  if (!path) return path.error();
  if (::fchmodat(dirfd, path->c_str(), mode, 0) != 0) return lastError("fchmodat");
  return Status::success();
}

Status changeMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return lastError("fchmod");
  return Status::success();
}

Status unlinkAt(int dirfd, std::string_view name, int flags) {
  auto cname = detail::pathArgument(name, "unlinkat");
  if (!cname) return cname.error();
  if (::unlinkat(dirfd, cname->c_str(), flags) != 0) return lastError("unlinkat");
  return Status::success();
}

Status renameAt(int fromDirfd, std::string_view from, int toDirfd, std::string_view to) {
  auto cfrom = detail::pathArgument(from, "renameat");
  if (!cfrom) return cfrom.error();
  // Both names are converted before the rename, so an unusable `to` fails with nothing moved.
  auto cto = detail::pathArgument(to, "renameat");
  if (!cto) return cto.error();
  if (::renameat(fromDirfd, cfrom->c_str(), toDirfd, cto->c_str()) != 0) return lastError("renameat");
  return Status::success();
}

Status syncFile(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return Status::success();
    if (errno != EINTR) return lastError("fsync");
  }
}

Status truncateFile(int fd, off_t length) {
  for (;;) {
    if (::ftruncate(fd, length) == 0) return Status::success();
    if (errno != EINTR) return lastError("ftruncate");
  }
}

Result<off_t> seekFile(int fd, off_t offset, int whence) {
  const off_t position = ::lseek(fd, offset, whence);
  if (position < 0) return lastError("lseek");
  return position;
}

// An empty buffer also yields 0, so a caller that takes 0 as the end must pass room for at least
// one byte.
Result<std::size_t> readSome(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return lastError("read");
  }
}

Result<std::size_t> writeSome(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return lastError("write");
  }
}

// If 4 of 10 bytes are taken, the view shrinks to the last 6 and the next pass writes those. After
// an error the earlier bytes stay written, and their count is not reported.
Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = writeSome(fd, bytes);
    if (!written) return written.error();
    // A zero count would leave the view unchanged and the loop would never end.
    if (*written == 0) return SysError{"write", EIO};
    bytes.remove_prefix(*written);
  }
  return Status::success();
}

}  // namespace platform::fs
