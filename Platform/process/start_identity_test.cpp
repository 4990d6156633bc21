/*
 * Checks start identities against real processes and the boot-time arithmetic behind them against
 * fixed clock readings. One child is followed from running to zombie to reaped, and the two
 * lookups must part ways at the zombie stage. The test process itself then serves to compare the
 * clock-derived boot time with the one the kernel prints. The last two tests need no process at
 * all: one feeds chosen clock readings to the arithmetic, the other asks for pids that cannot
 * exist.
 */
#include "Platform/process/start_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>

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
  // Taken before the child starts, so it bounds the start time from below; the clock is read again
  // afterwards for the upper bound.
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
  // WNOWAIT waits for the exit but leaves the child a zombie. A plain wait would reap it here, and
  // the zombie checks below would find no process.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT), 0);
  const auto zombie = readProcessStatus(child->pid);
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_FALSE(startIdentity(child->pid));
  // Its parent still reads the identity it started with: the pid stays its own until reaped.
  EXPECT_EQ(unreapedChildStartIdentity(child->pid), first);

  // Reaping has to come last: from here on the pid is free for reuse and neither lookup may
  // answer.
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

// The boot time as the kernel reports it, read the way it always was before the clocks gave it.
std::uint64_t bootTimeFromProcStat() {
  std::ifstream file("/proc/stat");
  std::string line;
  while (std::getline(file, line)) {
    // With position 0, rfind matches only at the start of the line.
    if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
  }
  // ASSERT_ macros return without a value, so they cannot be used in a function that returns one;
  // this records the failure and carries on.
  ADD_FAILURE() << "no btime line in /proc/stat";
  return 0;
}

TEST(StartIdentity, AgreesWithTheKernelsBootTime) {
  // One read is enough, since a process's start tick never changes.
  const auto status = readProcessStatus(::getpid());
  ASSERT_TRUE(status);
  const std::uint64_t hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  for (int i = 0; i < 100; ++i) {
    const auto self = startIdentity(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->seconds, bootTimeFromProcStat() + status->startTicks / hz);
    EXPECT_EQ(self->microseconds, (status->startTicks % hz) * 1'000'000 / hz);
  }
}

TEST(StartIdentity, BootTimeFromTheClocksOnlyWhenTheirReadsSettleIt) {
  const auto at = [](std::int64_t seconds, long nanoseconds) { return timespec{seconds, nanoseconds}; };
  struct Case {
    const char* name;
    timespec wallBefore, boot, wallAfter;
    std::optional<std::uint64_t> expected;
  };
  // In the first case the offset is 1,700,000,000.5 s, and a microsecond either side leaves the
  // second unchanged. In "offset just under an edge", .9999996 plus a microsecond reaches the next
  // second, so there is no answer.
  const Case cases[] = {
      {"offset in mid-second", at(1'700'000'100, 500'000'000), at(100, 0), at(1'700'000'100, 500'000'040),
       1'700'000'000},
      {"nanoseconds borrowed from the seconds", at(1'700'000'100, 100'000'000), at(99, 900'000'000),
       at(1'700'000'100, 100'000'050), 1'700'000'000},
      {"reads straddle a second's edge", at(1'700'000'100, 999'999'990), at(100, 0), at(1'700'000'101, 10),
       std::nullopt},
      {"offset a rounding away from an edge", at(1'700'000'101, 100), at(100, 0), at(1'700'000'101, 200),
       std::nullopt},
      {"offset just under an edge", at(1'700'000'100, 999'999'500), at(100, 0), at(1'700'000'100, 999'999'600),
       std::nullopt},
      {"wall clock set back between the reads", at(1'700'000'100, 500'000'000), at(100, 0),
       at(1'700'000'100, 400'000'000), std::nullopt},
      {"wall clock before the boot clock", at(50, 0), at(100, 0), at(50, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::wholeSecondsBetween(c.wallBefore, c.boot, c.wallAfter), c.expected) << c.name;
  }
}

TEST(StartIdentity, IsNoneForIdsThatCannotNameAProcess) {
  // INT_MAX is far above the highest pid Linux hands out.
  for (pid_t pid : {0, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(startIdentity(pid)) << pid;
    EXPECT_FALSE(unreapedChildStartIdentity(pid)) << pid;
  }
}

}  // namespace
}  // namespace platform::process
