// The current path of an open descriptor (what F_GETPATH gives elsewhere), read from
// /proc/self/fd, and realpath(3). A descriptor follows its object through renames, so
// pathOf() tells where a directory opened earlier lies now.
#pragma once

#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"

namespace platform::fs {

// The absolute path the kernel has for `fd`. Fails with ENOENT when the object has no path
// (deleted, a pipe or socket, or /proc not mounted) and ENAMETOOLONG past 64 KiB.
Result<std::string> pathOf(int fd);

// realpath(3): absolute, every link resolved, no "." or ".." left.
Result<std::string> realPath(std::string_view path);

}  // namespace platform::fs
