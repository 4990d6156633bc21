#include "Platform/process/start_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "Platform/process/child_wait.h"
#include "Platform/process/process_status.h"
#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

std::uint64_t nowSeconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(StartIdentity, IsStableWhileTheProcessRunsAndGoneOnceItExits) {
  const std::uint64_t before = nowSeconds();
  auto child = testing::startWithPipes("/bin/cat", {});
  ASSERT_TRUE(child);

  const auto first = startIdentity(child->pid);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, child->pid);
  EXPECT_LT(first->microseconds, 1'000'000u);
  // Boot time and tick counts are whole numbers of their units: allow a second either way.
  EXPECT_GE(first->seconds + 1, before);
  EXPECT_LE(first->seconds, nowSeconds() + 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(startIdentity(child->pid), first);
  EXPECT_NE(startIdentity(::getpid()), first);

  // Exited but not reaped: a zombie has no identity.
  child->input.reset();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT), 0);
  const auto zombie = readProcessStatus(child->pid);
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_FALSE(startIdentity(child->pid));
  // Its parent still reads the identity it started with: the pid stays its own until reaped.
  EXPECT_EQ(unreapedChildStartIdentity(child->pid), first);

  ASSERT_EQ(waitExit(child->pid).state, WaitResult::State::reaped);
  EXPECT_FALSE(startIdentity(child->pid));
  EXPECT_FALSE(unreapedChildStartIdentity(child->pid));
}

TEST(StartIdentity, ExistsForTheCallerAndItsAncestors) {
  const auto self = startIdentity(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(startIdentity(::getpid()), self);
  EXPECT_TRUE(startIdentity(::getppid()));
  EXPECT_TRUE(startIdentity(1));
}

TEST(StartIdentity, IsNoneForIdsThatCannotNameAProcess) {
  for (pid_t pid : {0, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(startIdentity(pid)) << pid;
    EXPECT_FALSE(unreapedChildStartIdentity(pid)) << pid;
  }
}

}  // namespace
}  // namespace platform::process
