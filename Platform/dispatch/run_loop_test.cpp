#include "Platform/dispatch/run_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RunLoop, RunUntilReturnsAtTheDeadlineAndNotBefore) {
  RunLoop loop;
  for (auto wait : {0ms, 1ms, 30ms}) {
    const auto deadline = Clock::now() + wait;
    EXPECT_EQ(loop.runUntil(deadline), RunLoop::RunResult::timedOut);
    EXPECT_GE(Clock::now(), deadline);
  }
}

TEST(RunLoop, RunsTasksFromOtherThreadsOnItsOwnThreadInOrder) {
  RunLoop loop;
  const Queue queue = loop.queue();
  const pid_t self = ::gettid();
  std::vector<int> order;
  std::atomic<int> elsewhere{0};
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) {
      queue.async([&, i] {
        if (::gettid() != self || !queue.isCurrent()) ++elsewhere;
        order.push_back(i);
      });
    }
  });
  const auto result = loop.runUntil(Clock::now() + 30s, [&] { return order.size() == 200; });
  producer.join();
  EXPECT_EQ(result, RunLoop::RunResult::finished);
  EXPECT_EQ(elsewhere.load(), 0);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A task left waiting may hold its own queue (a source's next call does); dropped with the loop,
// it neither runs nor keeps what it holds alive.
TEST(RunLoop, TasksLeftWhenTheLoopGoesAreDroppedUnrun) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    RunLoop loop;
    loop.queue().async([held, queue = loop.queue(), &ran] { ran = true; });
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(RunLoop, StopEndsTheRunInProgressFromAnyThread) {
  RunLoop loop;
  loop.queue().async([&] { loop.stop(); });
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s), RunLoop::RunResult::stopped);

  // Started from a task, so the run is in progress when the other thread stops it.
  std::thread stopper;
  loop.queue().async([&] { stopper = std::thread([&] { loop.stop(); }); });
  EXPECT_EQ(loop.run(), RunLoop::RunResult::stopped);
  stopper.join();

  // A stop while no run is in progress is forgotten.
  loop.stop();
  EXPECT_EQ(loop.runUntil(Clock::now() + 5ms), RunLoop::RunResult::timedOut);
}

TEST(RunLoop, AnswersFinishedWithoutWaitingWhenThePredicateHolds) {
  RunLoop loop;
  EXPECT_EQ(loop.runUntil(Clock::time_point::max(), [] { return true; }), RunLoop::RunResult::finished);
}

TEST(RunLoop, OnlyItsOwnThreadMayRunIt) {
  RunLoop loop;
  RunLoop::RunResult result = RunLoop::RunResult::finished;
  bool current = true;
  std::thread other([&] {
    result = loop.runUntil(Clock::now() + 5ms);
    current = loop.queue().isCurrent();
  });
  other.join();
  EXPECT_EQ(result, RunLoop::RunResult::wrongThread);
  EXPECT_FALSE(current);
  EXPECT_TRUE(loop.queue().isCurrent());
}

}  // namespace
}  // namespace platform::dispatch
