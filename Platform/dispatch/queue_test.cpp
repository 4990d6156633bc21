#include "Platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/dispatch/group.h"
#include "Platform/dispatch/run_loop.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrder) {
  const Queue queue = makeSerialQueue("test.serial");
  std::vector<int> order;
  std::atomic<int> active{0};
  std::atomic<int> overlaps{0};
  Group group;
  for (int i = 0; i < 500; ++i) {
    group.async(queue, [&, i] {
      if (active.fetch_add(1) != 0) ++overlaps;
      order.push_back(i);
      active.fetch_sub(1);
    });
  }
  ASSERT_TRUE(group.waitFor(30s));
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, SyncWaitsForTheTaskAndRunsInPlaceFromItsOwnQueue) {
  const Queue queue = makeSerialQueue("test.sync");
  EXPECT_EQ(queue.label(), "test.sync");
  EXPECT_FALSE(queue.isCurrent());

  int value = 0;
  queue.async([&] { value = 1; });
  queue.sync([&] { value += 1; });
  EXPECT_EQ(value, 2);  // the earlier task ran first, and sync returned after its own

  // A sync onto the queue from one of its own tasks would wait for itself forever.
  Group done;
  std::atomic<bool> nestedRan{false};
  std::atomic<bool> current{false};
  done.async(queue, [&] {
    queue.sync([&] {
      nestedRan = true;
      current = queue.isCurrent();
    });
  });
  ASSERT_TRUE(done.waitFor(30s));
  EXPECT_TRUE(nestedRan);
  EXPECT_TRUE(current);
}

TEST(GlobalQueue, RunsTasksAtTheSameTime) {
  // Two tasks that each wait for the other can only both finish if they overlap.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::atomic<int> metTheOther{0};
  Group group;
  for (int i = 0; i < 2; ++i) {
    group.async(globalQueue(), [&] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      if (changed.wait_for(lock, 30s, [&] { return arrived == 2; })) ++metTheOther;
    });
  }
  ASSERT_TRUE(group.waitFor(60s));
  EXPECT_EQ(metTheOther.load(), 2);
  EXPECT_TRUE(globalQueue() == globalQueue());
}

TEST(MainQueue, IsServedByTheMainThreadInsideTheMainLoop) {
  ASSERT_TRUE(isMainThread());  // the test runner runs tests on the process's first thread
  std::optional<bool> ranOnMainThread;
  globalQueue().async([&ranOnMainThread] {
    mainQueue().async([&ranOnMainThread] { ranOnMainThread = isMainThread() && mainQueue().isCurrent(); });
  });
  const auto result =
      RunLoop::main().runUntil(std::chrono::steady_clock::now() + 30s, [&] { return ranOnMainThread.has_value(); });
  EXPECT_EQ(result, RunLoop::RunResult::finished);
  EXPECT_EQ(ranOnMainThread, true);

  // From the main thread itself a sync runs in place, even outside the loop.
  bool ran = false;
  mainQueue().sync([&] { ran = true; });
  EXPECT_TRUE(ran);

  std::atomic<bool> onPool{true};
  globalQueue().sync([&] { onPool = !isMainThread(); });
  EXPECT_TRUE(onPool);
}

}  // namespace
}  // namespace platform::dispatch
