/*
 * Runs real children to check the waits. /bin/cat stands for a process that lives exactly as long
 * as its input stays open, so a test decides when it ends by closing the pipe; /bin/sh scripts end
 * with a chosen exit code or signal. Each child started here is reaped in its own test.
 */
#include "Platform/process/child_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

using std::chrono::steady_clock;

TEST(ChildWait, BoundedWaitReturnsAtItsDeadlineAndAtTheChildsEnd) {
  auto child = testing::startWithPipes("/bin/cat", {});
  ASSERT_TRUE(child);
  EXPECT_EQ(pollExit(child->pid).state, WaitResult::State::running);

  const auto deadline = steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(waitExitUntil(child->pid, deadline).state, WaitResult::State::running);
  EXPECT_GE(steady_clock::now(), deadline);

  // Closing the pipe gives cat its end of file, and it exits with 0. The 30 seconds below are an
  // upper bound for a slow machine, since the wait returns as soon as the child ends.
  child->input.reset();
  const WaitResult ended = waitExitUntil(child->pid, steady_clock::now() + std::chrono::seconds(30));
  ASSERT_EQ(ended.state, WaitResult::State::reaped);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0);

  // Reaped exactly once.
  const WaitResult again = pollExit(child->pid);
  // The first reap removed the child, so the pid no longer names a child of this process.
  EXPECT_EQ(again.state, WaitResult::State::failed);
  EXPECT_EQ(again.error, ECHILD);
}

struct EndCase {
  const char* name;
  const char* script;
  bool signalled;
  int value;  // exit code or signal number
};

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnd, StatusTellsHowTheChildEnded) {
  const EndCase& c = GetParam();
  auto child = testing::startWithPipes("/bin/sh", {"-c", c.script});
  ASSERT_TRUE(child);
  const WaitResult ended = waitExit(child->pid);
  ASSERT_EQ(ended.state, WaitResult::State::reaped);
  if (c.signalled) {
    ASSERT_TRUE(WIFSIGNALED(ended.status));
    EXPECT_EQ(WTERMSIG(ended.status), c.value);
  } else {
    ASSERT_TRUE(WIFEXITED(ended.status));
    EXPECT_EQ(WEXITSTATUS(ended.status), c.value);
  }
}

// In the scripts $$ is the shell's own pid, so the shell signals itself. The last argument uses
// each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(Cases, ChildEnd,
                         ::testing::Values(EndCase{"ExitZero", "exit 0", false, 0},
                                           EndCase{"ExitSeven", "exit 7", false, 7},
                                           EndCase{"Terminated", "kill -TERM $$", true, SIGTERM},
                                           EndCase{"Killed", "kill -KILL $$", true, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildWait, OnlyChildrenCanBeReaped) {
  // The parent process exists but is not a child, so even the blocking wait returns at once with
  // an error.
  for (WaitResult result :
       {waitExit(::getppid()), pollExit(::getppid()), waitExitUntil(::getppid(), steady_clock::now())}) {
    EXPECT_EQ(result.state, WaitResult::State::failed);
    EXPECT_EQ(result.error, ECHILD);
  }
  const WaitResult invalid = waitExit(0);
  EXPECT_EQ(invalid.state, WaitResult::State::failed);
  EXPECT_EQ(invalid.error, EINVAL);
}

TEST(ChildWait, ProcessDescriptorBecomesReadableWhenTheProcessEnds) {
  auto child = testing::startWithPipes("/bin/cat", {});
  ASSERT_TRUE(child);
  auto descriptor = openProcessDescriptor(child->pid);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(::fcntl(descriptor->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  pollfd entry{descriptor->get(), POLLIN, 0};
  // With a timeout of 0, poll just looks: nothing is readable while cat still runs.
  EXPECT_EQ(::poll(&entry, 1, 0), 0);

  child->input.reset();
  EXPECT_EQ(::poll(&entry, 1, 30'000), 1);
  // A readable descriptor reports the end without reaping the child, so the status is still there
  // to collect.
  EXPECT_EQ(pollExit(child->pid).state, WaitResult::State::reaped);
  EXPECT_FALSE(openProcessDescriptor(0));
}

}  // namespace
}  // namespace platform::process
