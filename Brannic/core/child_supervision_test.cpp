#include "Brannic/core/child_supervision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/pipe.h"
#include "Platform/process/test_child.h"

namespace brannic {
namespace {

using ostrel::RunnerCancellationCleanup;
using namespace std::chrono_literals;

// A child of /bin/sh -c `script` with its output on a pipe the test reads.
struct StartedChild {
  std::shared_ptr<RunnerHostSpawnedProcess> process;
  std::shared_ptr<RunnerHostChildController> controller = std::make_shared<RunnerHostChildController>();
  platform::fs::UniqueFd output;
};

StartedChild start(const std::string& script, bool withGroup = true) {
  auto input = platform::process::makePipe();
  auto output = platform::process::makePipe();
  auto root = platform::fs::openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  auto spawned = spawnChild("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, root->get(), input->readEnd.get(),
                            output->writeEnd.get(), output->writeEnd.get());
  EXPECT_EQ(spawned.index(), 0u);
  StartedChild child{std::get<0>(spawned), std::make_shared<RunnerHostChildController>(), std::move(output->readEnd)};
  const pid_t pid = child.process->processIdentifier();
  child.controller->install(child.process, childIdentity(pid), withGroup ? ownProcessGroup(pid) : std::nullopt,
                            std::make_shared<ChildInputChannel>(std::move(input->writeEnd)));
  return child;
}

// Waits for the child to print its first line ("ready" once its traps are set).
void awaitLine(const StartedChild& child) { platform::process::testing::readLine(child.output.get()); }

TEST(RunnerHostChildSupervision, SpawnsInANewGroupWithExactlyTheSortedEnvironment) {
  auto output = platform::process::makePipe();
  auto root = platform::fs::openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  auto spawned = spawnChild("/usr/bin/env", {}, {{"B", "2"}, {"A", "1"}}, root->get(), -1, output->writeEnd.get(), -1);
  ASSERT_EQ(spawned.index(), 0u);
  auto process = std::get<0>(spawned);
  output->writeEnd.reset();
  EXPECT_EQ(platform::process::testing::readToEnd(output->readEnd.get()), "A=1\nB=2\n");
  ASSERT_TRUE(process->waitForExitUntil(SupervisionClock::now() + 10s));
  EXPECT_EQ(process->status(), 0);
}

TEST(RunnerHostChildSupervision, SpawnFailureNamesTheErrorNumber) {
  auto root = platform::fs::openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  auto spawned = spawnChild("/nonexistent/tool", {}, {}, root->get(), -1, -1, -1);
  ASSERT_EQ(spawned.index(), 1u);
  EXPECT_EQ(std::get<1>(spawned).description(), "posix_spawn failed with errno 2.");
}

TEST(RunnerHostChildSupervision, ExitStatusEncoding) {
  EXPECT_EQ(exitStatusFromWaitStatus(3 << 8), 3);
  EXPECT_EQ(exitStatusFromWaitStatus(SIGTERM), 143);
  EXPECT_EQ(exitStatusFromWaitStatus(SIGKILL), 137);
}

TEST(RunnerHostChildSupervision, ChildThatExitsCleanlyIsObserved) {
  StartedChild child = start("exit 0");
  ASSERT_TRUE(child.process->waitForExitUntil(SupervisionClock::now() + 10s));
  EXPECT_EQ(child.controller->terminate(), RunnerCancellationCleanup::observed);
}

TEST(RunnerHostChildSupervision, GracefulStopIsObservedWith143) {
  StartedChild child = start("echo ready; exec sleep 30");
  awaitLine(child);
  EXPECT_EQ(child.controller->terminate(), RunnerCancellationCleanup::observed);
  EXPECT_EQ(child.process->status(), 143);
}

TEST(RunnerHostChildSupervision, IgnoredTerminationIsHardStoppedWith137) {
  StartedChild child = start("trap '' TERM; echo ready; sleep 30");
  awaitLine(child);
  EXPECT_EQ(child.controller->terminate(), RunnerCancellationCleanup::hardStopped);
  EXPECT_EQ(child.process->status(), 137);
}

TEST(RunnerHostChildSupervision, BackgroundProcessLeftInTheGroupIsUnresolved) {
  // The straggler says it is ready only once it ignores SIGTERM, and it outlives any grace
  // period, so the verdict cannot depend on machine load; the test removes it afterwards.
  StartedChild child = start("trap 'exit 0' TERM; (trap '' TERM; echo ready; exec sleep 60) & wait");
  awaitLine(child);
  const pid_t group = child.process->processIdentifier();
  EXPECT_EQ(child.controller->terminate(), RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(child.process->status(), 0);
  ::kill(-group, SIGKILL);
}

TEST(RunnerHostChildSupervision, ChildWithoutARecordedGroupIsAlwaysUnresolved) {
  StartedChild child = start("exit 0", /*withGroup=*/false);
  ASSERT_TRUE(child.process->waitForExitUntil(SupervisionClock::now() + 10s));
  EXPECT_EQ(child.controller->terminate(), RunnerCancellationCleanup::unresolved);
}

TEST(RunnerHostChildSupervision, SignalsNothingOnceTheChildIsGone) {
  StartedChild child = start("exit 7");
  ASSERT_TRUE(child.process->waitForExitUntil(SupervisionClock::now() + 10s));
  child.controller->signal(/*force=*/true);
  child.controller->requestCancellation();
  EXPECT_TRUE(child.controller->cancellationRequested());
  EXPECT_EQ(child.process->status(), 7);
}

TEST(RunnerHostChildSupervision, InputChannelClosesOnce) {
  auto pipe = platform::process::makePipe();
  auto channel = std::make_shared<ChildInputChannel>(std::move(pipe->writeEnd));
  EXPECT_EQ(*channel->writeSome("abc"), 3u);
  channel->close();
  channel->close();
  EXPECT_TRUE(channel->isClosed());
  EXPECT_EQ(channel->writeSome("x").error().code, EBADF);
  EXPECT_EQ(platform::process::testing::readToEnd(pipe->readEnd.get()), "abc");
}

}  // namespace
}  // namespace brannic
