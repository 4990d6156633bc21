// Reads whose size is bounded by the reader, not by the file: a file that grows while it is
// read cannot make the reader take more than limit + 1 bytes. And an open for checking a
// file that never waits: a FIFO put where a regular file belongs is opened at once (and
// then refused by the type check) instead of blocking for a writer. readRegularFile is the
// whole rule in one call. The system's own stores refuse a final link; a file the user names on
// the command line is opened as every tool opens it, through links (FinalLink::followed).
//
//   auto bytes = readRegularFile(dirFd, "PLAN.json", 8 << 20);
//   if (!bytes && bytes.error().code == ENOENT) ...   // EINVAL: not a regular file; EFBIG: too large
//   auto named = readRegularFile(AT_FDCWD, argument, 1 << 20, FinalLink::followed);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/fs/file_identity.h"
#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

// Reads from the current offset to the end of the file, taking at most `limit` + 1 bytes;
// fails with EFBIG when there are more than `limit`. `expectedBytes` (what fstat said the file
// holds, say) only sizes the first read: any other number of bytes is read just the same.
Result<std::string> readAtMost(int fd, std::size_t limit, std::size_t expectedBytes = 0);

// Whether a symbolic link at the end of a path is refused (ELOOP) or followed to its target.
enum class FinalLink { refused, followed };

// Opens `path` under `dirfd` read-only, non-blocking, close-on-exec, without following a
// final symbolic link (ELOOP) unless `link` says it is followed.
Result<UniqueFd> openForInspection(int dirfd, std::string_view path, FinalLink link = FinalLink::refused);

// A regular file opened by openRegularFile, with what fstat said of it.
struct RegularFile {
  UniqueFd fd;
  FileStatus status;
};

// openForInspection, then the type check: fails with the open's error (ENOENT; ELOOP for a
// refused final link), or with EINVAL (call "fstat") when what is there is not a regular file.
Result<RegularFile> openRegularFile(int dirfd, std::string_view path, FinalLink link = FinalLink::refused);

// What may hold configuration the programs trust (anchors, pins): a file not writable by group
// or others, owned by root or this user. The reason it may not, or nothing.
std::optional<std::string_view> untrustedBecause(const FileStatus& status);

// readAtMost from the start of a file that openRegularFile opened, its first read sized by the
// size fstat reported.
Result<std::string> readAtMost(const RegularFile& file, std::size_t limit);

// Whether `error` is openRegularFile's refusal of something that is not a regular file.
inline bool isNotRegularFile(const SysError& error) { return error.call == "fstat" && error.code == EINVAL; }

// The content of the regular file at `path` under `dirfd`, never through a final link unless
// `link` says so, and never more than `limit` bytes: openRegularFile's errors, or EFBIG when
// it holds more.
Result<std::string> readRegularFile(int dirfd, std::string_view path, std::size_t limit,
                                    FinalLink link = FinalLink::refused);

}  // namespace platform::fs
