// Thin wrappers over the descriptor-relative system calls: each returns the result or the
// SysError naming the call with its errno. EINTR is retried where the call can be repeated.
// Paths with an embedded NUL fail with EINVAL. Opened descriptors are always close-on-exec.
// These follow symbolic links exactly as the raw calls do; see no_follow_open.h for opens
// that refuse them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

// openat(2) with O_CLOEXEC added.
Result<UniqueFd> openAt(int dirfd, std::string_view path, int flags, mode_t mode = 0);

// mkdirat(2); the mode is still reduced by the process umask.
Status makeDirectoryAt(int dirfd, std::string_view name, mode_t mode);

// fchmodat(2): sets the mode of `name` (following a final link, as the raw call does).
Status changeModeAt(int dirfd, std::string_view name, mode_t mode);

// fchmod(2).
Status changeMode(int fd, mode_t mode);

// unlinkat(2); pass AT_REMOVEDIR to remove an empty directory.
Status unlinkAt(int dirfd, std::string_view name, int flags = 0);

// renameat(2): replaces an existing `to` atomically.
Status renameAt(int fromDirfd, std::string_view from, int toDirfd, std::string_view to);

// fsync(2).
Status syncFile(int fd);

// ftruncate(2).
Status truncateFile(int fd, off_t length);

// lseek(2); the new offset.
Result<off_t> seekFile(int fd, off_t offset, int whence);

// One read(2) into `buffer`; 0 at end of file.
Result<std::size_t> readSome(int fd, std::span<char> buffer);

// One write(2); the count written, possibly short.
Result<std::size_t> writeSome(int fd, std::string_view bytes);

// Writes every byte, resuming short writes. A write that makes no progress fails (EIO).
Status writeAll(int fd, std::string_view bytes);

}  // namespace platform::fs
