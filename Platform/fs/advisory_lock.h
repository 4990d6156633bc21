// Advisory whole-file locks (flock(2)) held for the life of an AdvisoryLock: shared or
// exclusive, waiting or not. flock locks belong to the open file description, so they
// exclude other processes and other opens of the same file in this process alike.
//
//   auto lock = lockFile(AT_FDCWD, "/var/state/x.lock", LockMode::exclusive);
//   if (!lock) return;            // lock.error().code: EWOULDBLOCK under LockWait::fail
//   ...read-modify-write...       // released and closed when `lock` goes out of scope
#pragma once

#include <chrono>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

enum class LockMode { shared, exclusive };
enum class LockWait { block, fail };  // `fail`: refuse at once with EWOULDBLOCK when held

class AdvisoryLock {
 public:
  // Locks the file open on `fd` and takes ownership of the descriptor; on failure it is
  // closed.
  static Result<AdvisoryLock> acquire(UniqueFd fd, LockMode mode, LockWait wait = LockWait::block);
  // acquire, waiting at most `bound` for other holders: fails with EWOULDBLOCK when the lock is
  // still held then. It polls without blocking, so a holder that is stopped or hung costs the
  // caller `bound` and no more.
  static Result<AdvisoryLock> acquireWithin(UniqueFd fd, LockMode mode, std::chrono::milliseconds bound);

  AdvisoryLock(AdvisoryLock&&) noexcept = default;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  ~AdvisoryLock();

  int fd() const noexcept { return fd_.get(); }
  // Unlocks and closes now, reporting a failure to unlock.
  Status release();

 private:
  explicit AdvisoryLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Opens (creating it 0600 when missing) a lock file: read-write, close-on-exec, and never
// through a symbolic link in its final component. Its content is never read or written.
Result<UniqueFd> openLockFile(int dirfd, std::string_view path);

// Locks the file open on `fd` for as long as its open file description lives, without taking
// the descriptor (for a file that is also written, such as an advertisement).
Status lockDescriptor(int fd, LockMode mode, LockWait wait = LockWait::block);

// Whether another open of the file holds an exclusive lock on it: a shared lock is tried
// without waiting and dropped at once.
bool lockHeldElsewhere(int fd);

// openLockFile, then acquire.
Result<AdvisoryLock> lockFile(int dirfd, std::string_view path, LockMode mode, LockWait wait = LockWait::block);

}  // namespace platform::fs
