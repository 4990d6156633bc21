/*
 * Runs a ChunkReader against real pipes and a regular file, checking the chunks its handler
 * receives, that a cancelled reader leaves the pipe untouched, and how start() reports a refused
 * descriptor. In the first test, results gather in Received under a mutex, and its Group blocks
 * the test until the expected calls have come.
 */
#include "Platform/dispatch/chunk_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/dispatch/group.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/pipe.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::mutex mutex;
  std::vector<std::string> chunks;
  std::string bytes;
  Group done;

  // The returned handler captures this, so a Received must outlive the reader that uses it; the
  // test declares it first for that reason.
  ChunkReader::Handler handler(std::size_t expectedBytes) {
    return [this, expectedBytes](std::string chunk) {
      std::lock_guard lock(mutex);
      bytes += chunk;
      chunks.push_back(std::move(chunk));
      // Tests the stored chunk because the parameter has been moved from. With 17 bytes expected,
      // the chunk that completes them leaves once and an empty end chunk leaves once more,
      // matching the enters made by the test.
      if (chunks.back().empty() || bytes.size() == expectedBytes) done.leave();
    };
  }
};

TEST(ChunkReader, HandsChunksInOrderAndMarksTheEndOnlyWhenAsked) {
  struct Case {
    ChunkReader::End end;
    std::size_t emptyChunks;
  };
  for (const Case& c : {Case{ChunkReader::End::reported, 1}, Case{ChunkReader::End::silent, 0}}) {
    auto pipe = process::makePipe();
    ASSERT_TRUE(pipe);
    const std::string sent = "abcdefghijklmnopq";
    Received received;
    // Entered before the reader starts, since a leave() at count zero aborts the process.
    received.done.enter();
    if (c.end == ChunkReader::End::reported) received.done.enter();  // the bytes, then the end
    ChunkReader reader(pipe->readEnd.get(), 4, received.handler(sent.size()), c.end);
    ASSERT_TRUE(reader.start("test.chunks"));
    ASSERT_EQ(::write(pipe->writeEnd.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    pipe->writeEnd.reset();
    ASSERT_TRUE(received.done.waitFor(30s));
    // Comes before the lock below: cancel() waits for a running handler, which may itself be
    // waiting for this mutex.
    reader.cancel();

    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.bytes, sent);
    std::size_t empty = 0;
    for (const std::string& chunk : received.chunks) {
      EXPECT_LE(chunk.size(), 4u);
      if (chunk.empty()) ++empty;
    }
    EXPECT_EQ(empty, c.emptyChunks);
    if (c.emptyChunks > 0) {
      EXPECT_TRUE(received.chunks.back().empty());
    }
  }
}

TEST(ChunkReader, ACancelledReaderReadsNothingEvenWhenStartedLater) {
  auto pipe = process::makePipe();
  ASSERT_TRUE(pipe);
  ASSERT_EQ(::write(pipe->writeEnd.get(), "waiting", 7), 7);
  std::atomic<int> calls{0};
  ChunkReader reader(
      pipe->readEnd.get(), 64, [&](std::string) { ++calls; }, ChunkReader::End::reported);
  reader.cancel();
  ASSERT_TRUE(reader.start("test.cancelled"));
  reader.cancel();  // waits for any handler still running
  EXPECT_EQ(calls.load(), 0);
  char left[8] = {};
  // All seven bytes are still in the pipe, so the reader consumed none of them.
  EXPECT_EQ(::read(pipe->readEnd.get(), left, sizeof left), 7);
}

TEST(ChunkReader, ReportsADescriptorItCannotWatch) {
  fs::testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "data";
  fs::UniqueFd file(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  ChunkReader reader(
      file.get(), 64, [](std::string) {}, ChunkReader::End::reported);
  const fs::Status started = reader.start("test.file");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.failure().code, EPERM);
}

}  // namespace
}  // namespace platform::dispatch
