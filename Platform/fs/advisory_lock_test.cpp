/*
 * Checks the locks against a second process and against a second open in the same process. Child
 * forks a holder and trades single bytes with it: the holder sends 'L' once it has the lock, then
 * waits for the test's byte before it goes on. Each holder body returns a different non-zero code
 * for each step that can fail, and wait() hands that code to the test. The fixture gives each test
 * its own scratch directory and lock path.
 */
#include "Platform/fs/advisory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "Platform/fs/file_identity.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

// A child process and the two pipes that order it against the test: every step waits for a
// byte from the other side, so nothing depends on timing.
class Child {
 public:
  // The child runs `body` inside this constructor and leaves through _exit, so it never returns
  // into the test or runs the parent's destructors and exit handlers. Each side closes the pipe
  // ends it doesn't use; otherwise a reader would hold its own pipe's write end open and never see
  // end of file.
  explicit Child(const std::function<int(Child&)>& body) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      ::_exit(body(*this));
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  // The pipes are closed before the wait: a child still blocked in receive() then reads end of
  // file, gets '\0' and can exit, where the reverse order could hang.
  ~Child() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void send(char byte) const { (void)!::write(out_, &byte, 1); }
  // End of file and errors both give '\0', which no body sends, so a dead peer fails the
  // comparison instead of blocking the test.
  char receive() const {
    char byte = 0;
    return ::read(in_, &byte, 1) == 1 ? byte : '\0';
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor doesn't wait for it again.
    pid_ = -1;
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

class AdvisoryLockTest : public ::testing::Test {
 protected:
  Result<AdvisoryLock> tryLock(LockMode mode) { return lockFile(AT_FDCWD, lockPath, mode, LockWait::fail); }

  testing::ScratchDir scratch;
  std::string lockPath = scratch / "state.lock";
};

TEST_F(AdvisoryLockTest, ExclusiveLockExcludesOtherProcessesUntilReleased) {
  Child child([this](Child& self) {
    auto lock = lockFile(AT_FDCWD, lockPath, LockMode::exclusive);
    if (!lock) return 1;
    self.send('L');
    if (self.receive() != 'R') return 2;
    if (!lock->release()) return 3;
    self.send('U');
    return 0;
  });
  ASSERT_EQ(child.receive(), 'L');
  // An exclusive holder must turn away readers as well as writers.
  for (const LockMode mode : {LockMode::exclusive, LockMode::shared}) {
    auto refused = tryLock(mode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EWOULDBLOCK);
  }
  child.send('R');
  ASSERT_EQ(child.receive(), 'U');
  // The lock taken here is a temporary and is released at the end of the statement.
  EXPECT_TRUE(tryLock(LockMode::exclusive));
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(AdvisoryLockTest, SharedLocksCoexistAndKeepWritersOut) {
  Child child([this](Child& self) {
    auto lock = lockFile(AT_FDCWD, lockPath, LockMode::shared);
    if (!lock) return 1;
    self.send('L');
    return self.receive() == 'R' ? 0 : 2;
  });
  ASSERT_EQ(child.receive(), 'L');
  // `reader` stays in scope, so the writer below is refused while both the child and this process
  // hold shared locks.
  auto reader = tryLock(LockMode::shared);
  EXPECT_TRUE(reader);
  auto writer = tryLock(LockMode::exclusive);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, EWOULDBLOCK);
  child.send('R');
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(AdvisoryLockTest, BlockingAcquireReturnsOnlyAfterTheHolderReleases) {
  // The holder makes this directory just before it unlocks, so finding it after the blocking
  // acquire shows that the acquire didn't return early.
  const std::string marker = scratch / "released";
  Child child([&](Child& self) {
    auto lock = lockFile(AT_FDCWD, lockPath, LockMode::exclusive);
    if (!lock) return 1;
    self.send('L');
    if (self.receive() != 'G') return 2;
    // Everything the holder does before unlocking must be visible to the next holder.
    if (::mkdir(marker.c_str(), 0700) != 0) return 3;
    return lock->release() ? 0 : 4;
  });
  ASSERT_EQ(child.receive(), 'L');
  child.send('G');
  auto lock = lockFile(AT_FDCWD, lockPath, LockMode::exclusive, LockWait::block);
  ASSERT_TRUE(lock);
  struct stat info {};
  EXPECT_EQ(::stat(marker.c_str(), &info), 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(AdvisoryLockTest, TwoOpensInOneProcessExcludeEachOther) {
  auto first = tryLock(LockMode::exclusive);
  ASSERT_TRUE(first);
  // A separate open has its own open file description, which is what flock goes by, so it
  // conflicts even within one process.
  auto second = tryLock(LockMode::exclusive);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  ASSERT_TRUE(first->release());
  EXPECT_TRUE(tryLock(LockMode::exclusive));
}

// A bounded wait gives up on a holder that never lets go, and takes a lock that is free or
// freed while it waits.
TEST_F(AdvisoryLockTest, ABoundedWaitGivesUpOnAHolderThatNeverLetsGo) {
  Child child([this](Child& self) {
    auto lock = lockFile(AT_FDCWD, lockPath, LockMode::exclusive);
    if (!lock) return 1;
    self.send('L');
    if (self.receive() != 'R') return 2;
    return lock->release() ? 0 : 3;
  });
  ASSERT_EQ(child.receive(), 'L');
  auto fd = openLockFile(AT_FDCWD, lockPath);
  ASSERT_TRUE(fd);
  // The child lets go only on 'R', sent further down, so all 50 ms must pass before the refusal.
  auto refused = AdvisoryLock::acquireWithin(std::move(fd.value()), LockMode::exclusive, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EWOULDBLOCK);
  child.send('R');
  EXPECT_EQ(child.wait(), 0);
  auto again = openLockFile(AT_FDCWD, lockPath);
  ASSERT_TRUE(again);
  EXPECT_TRUE(AdvisoryLock::acquireWithin(std::move(again.value()), LockMode::exclusive, std::chrono::minutes(1)));
}

TEST_F(AdvisoryLockTest, LockFileIsPrivateAndNeverALink) {
  // With no umask, the 0600 seen below can only come from the mode given to open.
  const mode_t previous = ::umask(0);
  auto lock = tryLock(LockMode::exclusive);
  ::umask(previous);
  ASSERT_TRUE(lock);
  EXPECT_EQ(statusOf(lock->fd())->identity.mode, 0600u);

  // The link dangles: if it were followed, O_CREAT would create "elsewhere" and the open would
  // succeed.
  ASSERT_EQ(::symlink("elsewhere", (scratch / "link.lock").c_str()), 0);
  auto throughLink = lockFile(AT_FDCWD, scratch / "link.lock", LockMode::exclusive);
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error().code, ELOOP);
}

}  // namespace
}  // namespace platform::fs
