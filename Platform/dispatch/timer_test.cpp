/*
 * Runs one-shot and repeating timers in real time and checks when, where and how often their
 * handlers run, and what cancel() and a bad interval do. Tests on a RunLoop share plain variables
 * with the handler, while those on other queues hand results over through atomics, a Group or a
 * mutex. The 30s limits only bound a failing run, since each wait also has a condition that ends
 * it.
 */
#include "Platform/dispatch/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/dispatch/group.h"
#include "Platform/dispatch/run_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Timer, OneShotFiresOnceOnItsQueueAfterItsDelay) {
  const Queue queue = makeSerialQueue("test.timer");
  Group fired;
  fired.enter();
  std::atomic<int> calls{0};
  std::atomic<bool> onQueue{false};
  const auto start = Clock::now();
  // Not atomic: the handler writes it before fired.leave(), and the test reads it only after
  // waitFor() has succeeded.
  Clock::time_point firedAt;
  auto timer = Timer::once(queue, 20ms, [&] {
    firedAt = Clock::now();
    onQueue = queue.isCurrent();
    // Only the first call leaves the group, so a wrong second call shows up in the count and not
    // as an unbalanced leave.
    if (++calls == 1) fired.leave();
  });
  ASSERT_TRUE(timer);
  ASSERT_TRUE(fired.waitFor(30s));
  queue.sync([] {});  // a second call would have been queued by now if the timer re-armed
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(onQueue);
  EXPECT_GE(firedAt - start, 20ms);
}

TEST(Timer, ZeroDelayFiresAtOnce) {
  RunLoop loop;
  bool fired = false;
  auto timer = Timer::once(loop.queue(), 0ns, [&] { fired = true; });
  ASSERT_TRUE(timer);
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return fired; }), RunLoop::RunResult::finished);
}

TEST(Timer, RepeatingTimerFiresUntilCancelledFromItsOwnHandler) {
  RunLoop loop;
  int calls = 0;
  // The handler has to cancel a timer that exists only once repeating() has returned, so it goes
  // through this slot, which is filled before the loop is run.
  std::optional<Timer> timer;
  auto started = Timer::repeating(loop.queue(), 2ms, [&] {
    if (++calls == 3) timer->cancel();
  });
  ASSERT_TRUE(started);
  timer.emplace(std::move(*started));
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return calls == 3; }), RunLoop::RunResult::finished);
  loop.runUntil(Clock::now() + 20ms);  // ten more intervals
  EXPECT_EQ(calls, 3);
}

TEST(Timer, CancelReturnsOnlyAfterARunningHandlerHasFinished) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::atomic<bool> handlerFinished{false};
  auto timer = Timer::once(globalQueue(), 0ns, [&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can take it to set `release` while the handler still
    // counts as running.
    changed.wait_for(lock, 30s, [&] { return release; });
    handlerFinished = true;
  });
  ASSERT_TRUE(timer);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return entered; }));
  }
  std::atomic<bool> finishedWhenCancelReturned{false};
  std::atomic<bool> cancelling{false};
  std::thread canceller([&] {
    cancelling = true;
    timer->cancel();
    // Sampled right after cancel() returns: had it returned early, false would be stored here and
    // stay, even though the handler finishes later.
    finishedWhenCancelReturned = handlerFinished.load();
  });
  // Give a cancel that failed to wait the time to return early; a correct one waits anyway.
  while (!cancelling) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelReturned);
}

TEST(Timer, RepeatingNeedsAPositiveInterval) {
  for (auto interval : {0ns, -5ns}) {
    auto timer = Timer::repeating(globalQueue(), interval, [] {});
    ASSERT_FALSE(timer);
    EXPECT_EQ(timer.error().code, EINVAL);
  }
}

}  // namespace
}  // namespace platform::dispatch
