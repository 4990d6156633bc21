/*
 * Wraps flock(2) in an owning lock object and a few free functions. Both acquire paths go through
 * lockDescriptor and move the descriptor into an AdvisoryLock only once the lock is held, so on
 * failure the UniqueFd parameter closes it. Destruction and move assignment both end in release(),
 * which unlocks before it closes.
 */
#include "Platform/fs/advisory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <thread>

#include "Platform/fs/descriptor_calls.h"

namespace platform::fs {
namespace {

int operationFor(LockMode mode, LockWait wait) {
  const int base = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
  return wait == LockWait::fail ? base | LOCK_NB : base;
}

}  // namespace

Result<AdvisoryLock> AdvisoryLock::acquire(UniqueFd fd, LockMode mode, LockWait wait) {
  if (Status locked = lockDescriptor(fd.get(), mode, wait); !locked) return locked.error();
  return AdvisoryLock(std::move(fd));
}

Result<AdvisoryLock> AdvisoryLock::acquireWithin(UniqueFd fd, LockMode mode, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  Clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    Status locked = lockDescriptor(fd.get(), mode, LockWait::fail);
    if (locked) return AdvisoryLock(std::move(fd));
    // Only "held by another" is worth waiting for; other errors end the wait at once.
    if (locked.error().code != EWOULDBLOCK) return locked.error();
    const Clock::time_point now = Clock::now();
    // Checked after the attempt, so a zero or negative bound still tries once.
    if (now >= deadline) return locked.error();
    // The sleep is cut to the time left, so one more attempt follows at the deadline.
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    // Pauses run 1, 2, 4, 8 and then 10 ms, since 16 is capped.
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
}

Status lockDescriptor(int fd, LockMode mode, LockWait wait) {
  const int operation = operationFor(mode, wait);
  for (;;) {
    if (::flock(fd, operation) == 0) return Status::success();
    // A signal can interrupt a blocking flock, which then has to be asked for again.
    if (errno != EINTR) return lastError("flock");
  }
}

bool lockHeldElsewhere(int fd) {
  // A shared request conflicts only with an exclusive lock, so shared holders give false, as does
  // a failure other than EWOULDBLOCK.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    (void)release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() { (void)release(); }

Status AdvisoryLock::release() {
  // Already released or moved from: nothing to do, so the destructor may follow an explicit
  // release().
  if (!fd_) return Status::success();
  // Closing the last descriptor would drop the lock anyway; unlocking first releases it
  // even when a duplicate of the descriptor lives on elsewhere.
  Status status;
  if (::flock(fd_.get(), LOCK_UN) != 0) status = lastError("flock");
  fd_.reset();
  return status;
}

Result<UniqueFd> openLockFile(int dirfd, std::string_view path) {
  return openAt(dirfd, path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

Result<AdvisoryLock> lockFile(int dirfd, std::string_view path, LockMode mode, LockWait wait) {
  auto fd = openLockFile(dirfd, path);
  if (!fd) return fd.error();
  return AdvisoryLock::acquire(std::move(fd.value()), mode, wait);
}

}  // namespace platform::fs
