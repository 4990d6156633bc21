/*
 * Exercises the bounded capture on real pipes, with writer and reader in the same thread. Since
 * the tests write first and drain afterwards, each amount has to fit in the pipe's buffer, or the
 * write would block for good. The largest, 50'000 bytes, is below Linux's default capacity of
 * 65'536.
 */
#include "Platform/process/output_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Platform/process/pipe.h"

namespace platform::process {
namespace {

// Holding the write end keeps the pipe open, so drain meets end of file only after a test resets
// it.
struct CapturedPipe {
  fs::UniqueFd writeEnd;
  OutputCapture capture;
};

// Needs a limit of at least 1: make refuses less, and its result is dereferenced without a check.
CapturedPipe capturedPipe(std::int64_t limit) {
  auto pipe = makePipe();
  auto capture = OutputCapture::make(std::move(pipe->readEnd), limit);
  return CapturedPipe{std::move(pipe->writeEnd), std::move(*capture)};
}

// The assertion macro needs a function returning void, and on failure it leaves only this helper,
// not the calling test.
void write(const fs::UniqueFd& fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(OutputCapture, KeepsTheLimitAndRecordsTheRest) {
  CapturedPipe pipe = capturedPipe(10);
  write(pipe.writeEnd, std::string(25, 'a'));
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.bytes(), std::string(10, 'a'));
  EXPECT_TRUE(pipe.capture.truncated());
  // The capture is already full, so room is 0 and these four bytes are read but not kept.
  write(pipe.writeEnd, "more");
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.bytes().size(), 10u);
  EXPECT_TRUE(pipe.capture.truncated());
}

TEST(OutputCapture, ExactlyTheLimitIsNotTruncated) {
  CapturedPipe pipe = capturedPipe(10);
  write(pipe.writeEnd, std::string(10, 'b'));
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_FALSE(pipe.capture.truncated());
  // The eleventh byte is the first that does not fit: room is 0, count is 1.
  write(pipe.writeEnd, "c");
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_TRUE(pipe.capture.truncated());
}

TEST(OutputCapture, DrainsWithoutBlockingAndEndsAtEndOfFile) {
  CapturedPipe pipe = capturedPipe(100);
  EXPECT_TRUE(pipe.capture.drain(131'072));  // empty pipe, writer open: returns at once
  write(pipe.writeEnd, "tail");
  pipe.writeEnd.reset();
  EXPECT_TRUE(pipe.capture.drain(131'072));
  // Draining again at end of file is harmless, as read just returns 0 once more.
  EXPECT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.bytes(), "tail");
}

TEST(OutputCapture, OneDrainReadsNoMoreThanItsBudget) {
  CapturedPipe pipe = capturedPipe(1'000'000);
  write(pipe.writeEnd, std::string(50'000, 'x'));
  // The budget ends the loop with 30'000 bytes still in the pipe, which the next drain picks up.
  ASSERT_TRUE(pipe.capture.drain(20'000));
  EXPECT_EQ(pipe.capture.bytes().size(), 20'000u);
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.bytes().size(), 50'000u);
}

// A reader that takes the bytes as they come is bounded by what it holds at once, not by the
// stream's length; what was cut stays recorded.
TEST(OutputCapture, TakingTheBytesStartsTheLimitAfresh) {
  CapturedPipe pipe = capturedPipe(10);
  write(pipe.writeEnd, std::string(8, 'a'));
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.take(), std::string(8, 'a'));
  EXPECT_EQ(pipe.capture.bytes(), "");
  write(pipe.writeEnd, std::string(8, 'b'));
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.take(), std::string(8, 'b'));
  EXPECT_FALSE(pipe.capture.truncated());
  // Twelve bytes meet an empty capture of limit 10, so two are dropped and the flag is set; the
  // takes below do not clear it.
  write(pipe.writeEnd, std::string(12, 'c'));
  ASSERT_TRUE(pipe.capture.drain(131'072));
  EXPECT_EQ(pipe.capture.take(), std::string(10, 'c'));
  EXPECT_TRUE(pipe.capture.truncated());
  EXPECT_EQ(pipe.capture.take(), "");
  EXPECT_TRUE(pipe.capture.truncated());
}

// The limit is checked before the descriptor is touched, so a valid pipe end does not help.
TEST(OutputCapture, RefusesALimitBelowOne) {
  auto pipe = makePipe();
  auto capture = OutputCapture::make(std::move(pipe->readEnd), 0);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().code, EINVAL);
}

}  // namespace
}  // namespace platform::process
