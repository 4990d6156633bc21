/*
 * Tests the group census and the signal functions on real processes. The children are expected to
 * lead their own groups, so a group signal reaches them and their descendants but not the test
 * itself.
 */
#include "Platform/process/process_group.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/process/child_wait.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

TEST(ProcessGroup, CensusFindsABackgroundChildAndForgetsItOnceDead) {
  // The shell leads its group; its background child stays in it.
  auto shell = testing::startWithPipes("/bin/sh", {"-c", "/bin/sleep 1000 & echo $!; read line"});
  ASSERT_TRUE(shell);
  // The shell prints the pid after starting the background process, so both exist once this line
  // arrives. Its read then keeps the shell alive for the census.
  const pid_t background = std::stoi(testing::readLine(shell->output.get()));
  ASSERT_GT(background, 1);

  EXPECT_EQ(processGroupOf(shell->pid), shell->pid);
  EXPECT_EQ(processGroupOf(background), shell->pid);
  auto members = processGroupMembers(shell->pid);
  ASSERT_TRUE(members);
  std::vector<pid_t> expected{shell->pid, background};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*members, expected);

  // The background process is the shell's child, so the test cannot wait for it. The descriptor is
  // opened while the process still runs and is polled below to learn of its end.
  auto watch = openProcessDescriptor(background);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(signalProcessGroup(shell->pid, SIGKILL));
  const WaitResult ended = waitExit(shell->pid);
  ASSERT_EQ(ended.state, WaitResult::State::reaped);
  EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL);
  pollfd entry{watch->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 10'000), 1);

  // The background child is dead; until its new parent reaps it, it is a zombie, which
  // the default census leaves out.
  members = processGroupMembers(shell->pid);
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->empty());
  members = processGroupMembers(shell->pid, ZombieMembers::included);
  ASSERT_TRUE(members);
  // Either outcome is right, depending on whether the new parent has reaped it yet. The shell
  // cannot appear, as waitExit has reaped it.
  EXPECT_TRUE(members->empty() || *members == std::vector<pid_t>{background});
}

TEST(ProcessGroup, IdsThatNameNoGroupHaveNoMembers) {
  // The census treats these ids as empty groups, while processGroupOf returns no value for them.
  for (pid_t group : {0, -1}) {
    auto members = processGroupMembers(group);
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->empty()) << group;
  }
  EXPECT_FALSE(processGroupOf(0));
  EXPECT_FALSE(processGroupOf(-1));
  EXPECT_EQ(processGroupOf(::getpid()), ::getpgrp());
}

TEST(ProcessSignal, RefusesTargetsThatWouldReachOtherProcesses) {
  // kill(0, ...) is the caller's own group and kill(-1, ...) every process it may signal.
  for (pid_t pid : {0, -1, -2, static_cast<pid_t>(-::getpgrp())}) {
    // Signal 0 only checks that the target exists and may be signalled, so nothing would be harmed
    // even if a refusal failed to happen.
    const fs::Status sent = signalProcess(pid, 0);
    ASSERT_FALSE(sent) << pid;
    EXPECT_EQ(sent.error().code, EINVAL);
  }
  // Group 1 is on this list although pid 1 is a valid single target, because negating it gives -1.
  for (pid_t group : {1, 0, -1, -2}) {
    const fs::Status sent = signalProcessGroup(group, 0);
    ASSERT_FALSE(sent) << group;
    EXPECT_EQ(sent.error().code, EINVAL);
  }
  // Shows that a valid pid passes, so the refusals above do not come from rejecting everything.
  EXPECT_TRUE(signalProcess(::getpid(), 0));
}

TEST(ProcessSignal, ReportsAnEndedGroupAsGone) {
  auto child = testing::startWithPipes("/bin/cat", {});
  ASSERT_TRUE(child);
  EXPECT_TRUE(signalProcessGroup(child->pid, 0));
  // Closing its input makes cat reach end of file and exit. Once it is reaped the group has no
  // members left, hence ESRCH.
  child->input.reset();
  ASSERT_EQ(waitExit(child->pid).state, WaitResult::State::reaped);
  const fs::Status sent = signalProcessGroup(child->pid, SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, ESRCH);
}

}  // namespace
}  // namespace platform::process
