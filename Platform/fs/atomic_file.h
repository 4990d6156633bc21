// Atomic replacement of a state file. The bytes go to a temporary file created exclusively
// (O_EXCL, never through a link) with mode 0600 from its first byte, in the target's own
// directory; it is synced, given its final mode, renamed over the target, and then the
// directory is synced. A reader sees the whole old file or the whole new one, never a mix,
// and a failure at any step leaves the old file in place and removes the temporary file.
// A failure to set the mode is a failed write. The writer locks its temporary file while it
// lives, so that what a killed writer left can be told apart and swept by the next write.
//
//   Status saved = writeFileAtomically(stateDirFd, "state.json", bytes);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

// Whether a replacement waits for the disk: `durable` syncs the file before the rename and the
// directory after it; `deferred` leaves both to the system, for a file that a durable record
// kept elsewhere can rebuild. Either way a reader sees the whole old file or the whole new one.
enum class Flush { durable, deferred };

// The steps of one atomic write, for writers that produce the content in pieces.
class AtomicFileWriter {
 public:
  // Creates the temporary file beside `name` in `dirfd`. `name` is one path component
  // (no "/", not "." or ".."), else EINVAL. `mode` is the final mode of the file.
  static Result<AtomicFileWriter> begin(int dirfd, std::string_view name, mode_t mode = 0600);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();  // removes the temporary file unless committed

  Status write(std::string_view bytes);
  // fsync, fchmod to the final mode, rename over the target, fsync the directory. A failure
  // after the rename (the directory sync) is reported although the new content is in place.
  Status commit(Flush flush = Flush::durable);

  int tempFd() const noexcept { return file_.get(); }
  const std::string& tempName() const noexcept { return tempName_; }

 private:
  AtomicFileWriter(UniqueFd directory, UniqueFd file, std::string name, std::string tempName, mode_t mode);
  void discard() noexcept;

  UniqueFd directory_;
  UniqueFd file_;
  std::string name_;
  std::string tempName_;
  mode_t mode_;
  bool pending_ = true;
};

// Replaces `name` in `dirfd` with `bytes`.
Status writeFileAtomically(int dirfd, std::string_view name, std::string_view bytes, mode_t mode = 0600,
                           Flush flush = Flush::durable);

// Replaces the file at `path` (its directory is opened as given; the final name is never
// followed as a link, a link there is replaced).
Status writeFileAtomically(std::string_view path, std::string_view bytes, mode_t mode = 0600,
                           Flush flush = Flush::durable);

// Removes the temporary files that writers killed mid-write left in `dirfd`: only names of the
// writers' own pattern (".<name>.<16 hex digits>.tmp"), only regular files owned by this user
// and not links, only those last changed before `startedAt` (the caller's start, so a writer of
// this process or a later one is never disturbed), and only those whose writer no longer holds
// its lock. Returns how many were removed. Every atomic write also sweeps, the same way, what
// killed writers of its own target left more than a minute earlier.
Result<std::size_t> removeStaleTemporaryFiles(int dirfd, std::chrono::system_clock::time_point startedAt);

}  // namespace platform::fs
