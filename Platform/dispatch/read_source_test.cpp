/*
 * Exercises ReadSource on pipes, a regular file and an invalid descriptor. The first test runs its
 * handler on a serial queue and waits through a Group; the cancellation test uses a RunLoop, so
 * its handler runs on the test thread and only while the loop is being run.
 */
#include "Platform/dispatch/read_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/dispatch/group.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/pipe.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ReadSource, CallsTheHandlerWhileDataRemainsAndAtEndOfFile) {
  auto pipe = process::makePipe();
  ASSERT_TRUE(pipe);
  const Queue queue = makeSerialQueue("test.read");
  // Needs no lock: the handler writes it on the serial queue, and the test reads it only after
  // cancel() has returned.
  std::string received;
  std::atomic<int> calls{0};
  std::atomic<int> offQueue{0};
  Group endOfFile;
  endOfFile.enter();
  bool sawEnd = false;  // end of file stays readable, so the handler sees it until cancelled
  const int fd = pipe->readEnd.get();
  // One byte per call: the rest must bring the handler back without any new write.
  auto source = ReadSource::start(fd, queue, [&] {
    ++calls;
    if (!queue.isCurrent()) ++offQueue;
    char c;
    const ssize_t count = ::read(fd, &c, 1);
    if (count == 1) received.push_back(c);
    // End of file can be seen several times before the cancel, and a second leave() would abort
    // the process.
    if (count == 0 && !sawEnd) {
      sawEnd = true;
      endOfFile.leave();
    }
  });
  ASSERT_TRUE(source);
  ASSERT_EQ(::write(pipe->writeEnd.get(), "abc", 3), 3);
  // Closing the only write end is what turns the drained pipe into end of file.
  pipe->writeEnd.reset();
  ASSERT_TRUE(endOfFile.waitFor(30s));
  source->cancel();
  EXPECT_EQ(received, "abc");
  // Three calls take one byte each and at least one more sees end of file, which makes four the
  // minimum.
  EXPECT_GE(calls.load(), 4);
  EXPECT_EQ(offQueue.load(), 0);
}

TEST(ReadSource, IsNotCalledAgainOnceCancelled) {
  auto pipe = process::makePipe();
  ASSERT_TRUE(pipe);
  RunLoop loop;
  int calls = 0;
  // Declared ahead of the handler that refers to it and filled before the loop first runs, so it
  // is set by the time the handler cancels through it.
  std::optional<ReadSource> source;
  // The handler reads nothing, so the descriptor stays readable.
  auto started = ReadSource::start(pipe->readEnd.get(), loop.queue(), [&] {
    ++calls;
    source->cancel();
  });
  ASSERT_TRUE(started);
  source.emplace(std::move(*started));
  ASSERT_EQ(::write(pipe->writeEnd.get(), "x", 1), 1);
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return calls == 1; }), RunLoop::RunResult::finished);
  // The byte is still unread, so a source that had stayed armed would call the handler again
  // during these 20 ms.
  loop.runUntil(Clock::now() + 20ms);
  EXPECT_EQ(calls, 1);

  // Cancelled sources free the descriptor for a new one.
  int again = 0;
  // epoll refuses a descriptor it already holds with EEXIST, so this succeeds only if the cancel
  // removed the first registration.
  auto second = ReadSource::start(pipe->readEnd.get(), loop.queue(), [&] { ++again; });
  ASSERT_TRUE(second);
  EXPECT_EQ(loop.runUntil(Clock::now() + 30s, [&] { return again > 0; }), RunLoop::RunResult::finished);
}

TEST(ReadSource, RefusesDescriptorsThatCannotBeWatched) {
  fs::testing::ScratchDir scratch;
  // The temporary stream closes at the end of the statement, so the data is written out before the
  // file is opened for reading.
  std::ofstream(scratch / "file") << "data";
  fs::UniqueFd file(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  auto source = ReadSource::start(file.get(), globalQueue(), [] {});
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().code, EPERM);

  // Here epoll_ctl itself rejects the number, and its errno comes back through the result.
  auto closed = ReadSource::start(-1, globalQueue(), [] {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, EBADF);
}

}  // namespace
}  // namespace platform::dispatch
