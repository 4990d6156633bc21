/*
 * Checks that signals become events on a queue and that blocking, holding and cancelling leave the
 * signal mask and the pending signals as promised. Tests that change the mask run their body in a
 * forked child, which starts with a single thread and can be ended by a stray signal without
 * taking the test program along. The body returns 0 for success or a distinct number for the step
 * that failed, and the parent compares that status. The global queue needs more than a fork, so
 * its test is started again as a new process.
 */
#include "Platform/dispatch/signal_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/dispatch/group.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using process::testing::runInForkedChild;

// Blocking SIGTERM changes the whole process, so each check runs in a forked child.
TEST(SignalSource, DeliversSigtermAsAnEventOnTheLoop) {
  // The status is the number the body returns, so a failure here names its step: 4, for instance,
  // means the first SIGTERM never reached the handler.
  const int status = runInForkedChild([] {
    if (blockSignalsBeforeThreads({SIGTERM}) != BlockSignalsResult::blocked) return 1;
    RunLoop loop;
    std::vector<int> received;
    auto source = SignalSource::start({SIGTERM}, loop.queue(), [&](int signal) { received.push_back(signal); });
    if (!source) return 2;

    // As another process would send it, then directed at this very thread.
    if (::kill(::getpid(), SIGTERM) != 0) return 3;
    if (loop.runUntil(Clock::now() + 30s, [&] { return received.size() == 1; }) != RunLoop::RunResult::finished) {
      return 4;
    }
    // Sent only after the first has been read, so each of the two sends accounts for one entry in
    // received. The loop is served by this same thread, which is what lets its signalfd read see a
    // signal directed at the thread.
    if (::raise(SIGTERM) != 0) return 5;
    if (loop.runUntil(Clock::now() + 30s, [&] { return received.size() == 2; }) != RunLoop::RunResult::finished) {
      return 6;
    }
    if (received != std::vector<int>{SIGTERM, SIGTERM}) return 7;

    // A child spawned meanwhile still ends on SIGTERM.
    auto child = process::testing::startWithPipes("/bin/cat", {});
    if (!child) return 8;
    if (!process::signalProcess(child->pid, SIGTERM)) return 9;
    const process::WaitResult ended = process::waitExit(child->pid);
    // The exit must be by SIGTERM itself: had the child inherited the blocked mask, the signal
    // would have stayed pending and cat would have kept running.
    if (!WIFSIGNALED(ended.status) || WTERMSIG(ended.status) != SIGTERM) return 10;

    // Cancelled: SIGTERM stays blocked and pending; it never falls back to ending us.
    source->cancel();
    if (::kill(::getpid(), SIGTERM) != 0) return 11;
    // Gives a handler that was still active after the cancel the chance to run and be noticed; the
    // result does not matter, only what received holds afterwards.
    loop.runUntil(Clock::now() + 10ms);
    sigset_t pending;
    ::sigpending(&pending);
    // Still two entries and SIGTERM pending together show that the third signal was neither
    // handled nor lost.
    return received.size() == 2 && sigismember(&pending, SIGTERM) == 1 ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
}

TEST(SignalSource, SignalRaisedBeforeTheSourceExistsIsDelivered) {
  const int status = runInForkedChild([] {
    if (blockSignalsBeforeThreads({SIGTERM, SIGUSR1}) != BlockSignalsResult::blocked) return 1;
    // Sent before the loop and the signalfd exist. Being blocked, it waits in the kernel, and a
    // signalfd opened later reports it as readable straight away.
    if (::kill(::getpid(), SIGUSR1) != 0) return 2;
    RunLoop loop;
    // No signal has the number 0, so any other value means the handler has run.
    int received = 0;
    auto source = SignalSource::start({SIGTERM, SIGUSR1}, loop.queue(), [&](int signal) { received = signal; });
    if (!source) return 3;
    return loop.runUntil(Clock::now() + 30s, [&] { return received != 0; }) == RunLoop::RunResult::finished &&
                   received == SIGUSR1
               ? 0
               : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST(SignalSource, BlockingIsRefusedOnceAnotherThreadRuns) {
  const int status = runInForkedChild([] {
    auto gate = process::makePipe();
    if (!gate) return 1;
    // The thread sits in read on an empty pipe, so a second thread is certain to exist while the
    // two attempts below are made.
    std::thread waiter([fd = gate->readEnd.get()] {
      char c;
      while (::read(fd, &c, 1) < 0 && errno == EINTR) {}
    });
    const BlockSignalsResult result = blockSignalsBeforeThreads({SIGTERM});
    bool held = true;
    {
      const HeldSignals holder({SIGTERM});  // nor are they held for a job
      held = holder.held();
    }
    // With the write end closed the read returns 0, which ends the waiter's loop; joining before
    // this would wait forever.
    gate->writeEnd.reset();
    waiter.join();
    if (result != BlockSignalsResult::threadsAlreadyRunning || held) return 2;
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // Asked of this thread's own mask: a refused attempt that had still blocked SIGTERM would show
    // up here as 1.
    return sigismember(&mask, SIGTERM) == 0 ? 0 : 3;  // nothing changed
  });
  EXPECT_EQ(status, 0);
}

// With a null set pthread_sigmask only reports the current mask, whatever the first argument says.
bool blockedInThisThread(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// sigpending covers signals pending for the whole process as well as for the calling thread, so
// both kill and raise are seen.
bool pendingHere(int signal) {
  sigset_t pending;
  ::sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

// Held for one job: read while held, a late one discarded, unblocked afterwards.
TEST(HeldSignals, ALateSignalIsDiscardedAndTheDefaultActionReturns) {
  const int status = runInForkedChild([] {
    {
      const HeldSignals held({SIGTERM});
      if (!held.held() || !blockedInThisThread(SIGTERM)) return 1;
      RunLoop loop;
      int received = 0;
      auto source = SignalSource::start({SIGTERM}, loop.queue(), [&](int signal) { received = signal; });
      if (!source) return 2;
      if (::kill(::getpid(), SIGTERM) != 0) return 3;
      if (loop.runUntil(Clock::now() + 30s, [&] { return received != 0; }) != RunLoop::RunResult::finished) return 4;
      // Cancelled first, so that no source can read the next SIGTERM and it is still pending when
      // held is destroyed.
      source->cancel();
      if (::kill(::getpid(), SIGTERM) != 0 || !pendingHere(SIGTERM)) return 5;
    }
    // Delivered on the unblocking, a late signal would have ended this copy before this line.
    return blockedInThisThread(SIGTERM) || pendingHere(SIGTERM) ? 6 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(HeldSignals, WhatItFindsBlockedItLeavesBlockedAndPending) {
  const int status = runInForkedChild([] {
    if (blockSignalsBeforeThreads({SIGTERM}) != BlockSignalsResult::blocked) return 1;
    {
      // SIGTERM is blocked already, so held() is true although the object changes nothing, and its
      // destructor must neither discard the signal nor unblock it.
      const HeldSignals held({SIGTERM});
      if (!held.held()) return 2;
      if (::kill(::getpid(), SIGTERM) != 0) return 3;
    }
    return blockedInThisThread(SIGTERM) && pendingHere(SIGTERM) ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

// Set in the environment only by the parent test below; without it the test that needs a fresh
// process skips itself.
constexpr const char* kFreshProcess = "PLATFORM_DISPATCH_FRESH_PROCESS";

// A source on the global queue is watched by the pool's reactor thread, not by the thread
// the signal is sent from. The pool starts once per process, so this runs in a fresh copy of
// the test program (started by the next test) where no thread exists yet.
TEST(SignalSourceFreshProcess, SigtermReachesASourceOnTheGlobalQueue) {
  if (std::getenv(kFreshProcess) == nullptr) GTEST_SKIP() << "runs only in a fresh copy of the test program";
  ASSERT_EQ(blockSignalsBeforeThreads({SIGTERM}), BlockSignalsResult::blocked);
  Group received;
  // Entered before the source starts, so waitFor cannot succeed until the handler has called
  // leave.
  received.enter();
  std::atomic<int> signal{0};
  std::atomic<bool> onMainThread{true};
  auto source = SignalSource::start({SIGTERM}, globalQueue(), [&](int number) {
    // Stored before leave, so the value is in place when waitFor lets the main thread go on to
    // check it.
    onMainThread = isMainThread();
    // exchange returns the earlier value, which is 0 only for the first signal, so leave matches
    // the single enter even if the handler were called again.
    if (signal.exchange(number) == 0) received.leave();
  });
  ASSERT_TRUE(source);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(received.waitFor(30s));
  EXPECT_EQ(signal.load(), SIGTERM);
  EXPECT_FALSE(onMainThread);
}

TEST(SignalSource, SigtermReachesASourceOnTheGlobalQueueInAFreshProcess) {
  char self[PATH_MAX] = {};
  // One byte is kept back because readlink adds no terminator; the zero-filled array supplies it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::string> environment = process::currentEnvironment();
  environment.push_back(std::string(kFreshProcess) + "=1");
  auto child = process::testing::startWithPipes(self, {"--gtest_filter=SignalSourceFreshProcess.*"}, environment);
  ASSERT_TRUE(child);
  child->input.reset();
  // Read to the end before waiting for the exit: a child blocked on a full output pipe would never
  // finish.
  const std::string output = process::testing::readToEnd(child->output.get());
  const process::WaitResult ended = process::waitExit(child->pid);
  ASSERT_EQ(ended.state, process::WaitResult::State::reaped);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << output;
  // A skipped test also exits with 0, so the output has to show that one test really passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(SignalSource, RefusesASignalThatIsNotBlocked) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  // The refusal below means something only if SIGUSR2 is unblocked here, so that is asserted
  // first.
  ASSERT_EQ(sigismember(&mask, SIGUSR2), 0);
  auto source = SignalSource::start({SIGUSR2}, globalQueue(), [](int) {});
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().code, EINVAL);
}

}  // namespace
}  // namespace platform::dispatch
