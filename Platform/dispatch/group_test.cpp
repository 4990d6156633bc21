/*
 * Checks Group's counting through timed waits, notifications, pool work and the abort on a surplus
 * leave. The notification test serves its queue from the test thread with a RunLoop, so a plain
 * int is enough there, while the pool test needs an atomic.
 */
#include "Platform/dispatch/group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Platform/dispatch/run_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Group, WaitTimesOutWhileEnteredAndSucceedsOnceBalanced) {
  Group group;
  EXPECT_TRUE(group.waitFor(0s));
  group.enter();
  group.enter();
  const auto deadline = Clock::now() + 10ms;
  EXPECT_FALSE(group.waitUntil(deadline));
  EXPECT_GE(Clock::now(), deadline);
  group.leave();
  // Two enters and one leave keep the count at 1, so the group is not yet balanced.
  EXPECT_FALSE(group.waitFor(0s));
  const Group copy = group;  // copies share the count
  copy.leave();
  EXPECT_TRUE(group.waitFor(0s));
  group.wait();
}

TEST(Group, NotifyRunsOnItsQueueOnceTheLastMemberLeaves) {
  RunLoop loop;
  Group group;
  int notified = 0;
  group.enter();
  group.enter();
  group.notify(loop.queue(), [&] { ++notified; });
  group.leave();
  // The count is still 1 here, so the notification is held by the group and the loop has nothing
  // of it to run.
  loop.runUntil(Clock::now());
  EXPECT_EQ(notified, 0);
  group.leave();
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return notified == 1; }), RunLoop::RunResult::finished);

  // Already balanced: the notification is queued at once.
  group.notify(loop.queue(), [&] { ++notified; });
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return notified == 2; }), RunLoop::RunResult::finished);
}

TEST(Group, AsyncWorkIsCountedUntilItHasRun) {
  Group group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 64; ++i) group.async(globalQueue(), [&] { ++ran; });
  ASSERT_TRUE(group.waitFor(30s));
  // Each task leaves only after its increment, so a zero count means all 64 have been added.
  EXPECT_EQ(ran.load(), 64);
}

TEST(GroupDeathTest, LeavingMoreOftenThanEnteringAborts) {
  EXPECT_DEATH(Group().leave(), "left more often than entered");
}

}  // namespace
}  // namespace platform::dispatch
