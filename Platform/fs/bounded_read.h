// Reads whose size is bounded by the reader, not by the file: a file that grows while it is
// read cannot make the reader take more than limit + 1 bytes. And an open for checking a
// file that never waits: a FIFO put where a regular file belongs is opened at once (and
// then refused by the caller's type check) instead of blocking for a writer.
//
//   auto fd = openForInspection(dirFd, "PLAN.json");
//   auto status = statusOf(fd->get());   // check type == regular and size first
//   auto bytes = readAtMost(fd->get(), 8 << 20);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

// Reads from the current offset to the end of the file, taking at most `limit` + 1 bytes;
// fails with EFBIG when there are more than `limit`.
Result<std::string> readAtMost(int fd, std::size_t limit);

// Opens `path` under `dirfd` read-only, non-blocking, close-on-exec, without following a
// final symbolic link (ELOOP).
Result<UniqueFd> openForInspection(int dirfd, std::string_view path);

}  // namespace platform::fs
