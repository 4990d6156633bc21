/*
 * Checks the reporting conversions with hand-built values and the controller with real /bin/sh
 * children. Both controller tests first bring the child to a known point, output seen or end
 * observed. They then cancel, terminate and reap in that order, so the status checked is the one
 * left after the teardown.
 */
#include "Brannic/core/child_supervision.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace brannic {
namespace {

using kivo::runner::RunnerCancellationCleanup;
using platform::process::SpawnFailure;
using platform::process::SpawnStage;
using platform::process::WaitResult;
using namespace std::chrono_literals;

// A failed start leaves another alternative in the variant: the expectation is recorded, then
// std::get throws and ends the test.
std::shared_ptr<platform::process::SupervisedChild> start(const std::string& script) {
  platform::process::SupervisedChildRequest request;
  request.spawn.executable = "/bin/sh";
  request.spawn.arguments = {"-c", script};
  request.spawn.environment = {"PATH=/usr/bin:/bin"};
  request.outputLimit = 4096;
  auto started = platform::process::SupervisedChild::start(request);
  EXPECT_EQ(started.index(), 0u);
  return std::get<0>(std::move(started));
}

TEST(RunnerHostChildSupervision, SpawnFailuresAreNamedInTheRunnerHostsWords) {
  const std::vector<std::pair<SpawnFailure, std::string>> cases{
      {{SpawnStage::spawn, ENOENT}, "posix_spawn failed with errno 2."},
      {{SpawnStage::request, EINVAL}, "posix_spawn failed with errno 22."},
      {{SpawnStage::prepareFileActions, ENOMEM}, "Unable to initialize spawn file actions."},
      {{SpawnStage::bindDescriptors, EBADF}, "Unable to bind spawn descriptors."},
      {{SpawnStage::closeDescriptors, EBADF}, "Unable to close inherited spawn descriptor."},
      {{SpawnStage::prepareAttributes, ENOMEM}, "Unable to initialize spawn attributes."},
      {{SpawnStage::configureAttributes, EINVAL}, "Unable to configure spawn session isolation."},
  };
  for (const auto& [failure, sentence] : cases) EXPECT_EQ(RunnerHostSpawnError::of(failure).description(), sentence);
}

TEST(RunnerHostChildSupervision, ExitStatusEncoding) {
  // The raw statuses follow the Linux layout, with the exit code in bits 8 to 15 and the
  // terminating signal in the low seven bits. So 3 << 8 is an exit with 3, and a bare SIGTERM is a
  // death by signal 15.
  EXPECT_EQ(exitStatusFromWaitStatus(3 << 8), 3);
  EXPECT_EQ(exitStatusFromWaitStatus(SIGTERM), 143);
  EXPECT_EQ(exitStatusFromWaitStatus(SIGKILL), 137);
  EXPECT_EQ(exitStatusOf(WaitResult{WaitResult::State::reaped, SIGKILL, 0}), 137);
  EXPECT_EQ(exitStatusOf(WaitResult{WaitResult::State::failed, 0, ECHILD}), 1);
  EXPECT_EQ(exitStatusOf(WaitResult{WaitResult::State::running, 0, 0}), std::nullopt);
}

TEST(RunnerHostChildSupervision, CancellationStopsTheGroupGracefully) {
  // The output shows that the script is running before it is cancelled. With exec, sleep takes the
  // shell's place, so the child itself dies of SIGTERM and reports 143.
  auto child = start("echo ready; exec sleep 30");
  while (child->output().bytes().empty()) {
    // A pump that returns false fails the test here instead of leaving the loop waiting for
    // output.
    ASSERT_TRUE(child->pump());
    child->waitForActivity(kSupervisionPollInterval);
  }
  RunnerHostChildController controller(child);
  controller.requestCancellation();
  EXPECT_TRUE(controller.cancellationRequested());
  EXPECT_EQ(controller.terminate(), RunnerCancellationCleanup::observed);
  EXPECT_EQ(exitStatusOf(child->reap(10s)), 143);
}

TEST(RunnerHostChildSupervision, CancellingAChildThatIsGoneSignalsNothing) {
  auto child = start("exit 7");
  // The child has ended but its status is still there for the reap below, which must give the
  // script's own 7 and not a signal's 143.
  ASSERT_TRUE(child->ended().waitFor(10s));
  RunnerHostChildController controller(child);
  controller.requestCancellation();
  EXPECT_TRUE(controller.cancellationRequested());
  EXPECT_EQ(controller.terminate(), RunnerCancellationCleanup::observed);
  EXPECT_EQ(exitStatusOf(child->reap(10s)), 7);
}

}  // namespace
}  // namespace brannic
