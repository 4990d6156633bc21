/*
 * Checks the pipe helpers on real descriptors: the close-on-exec flags, non-blocking reads, and a
 * write whose reader is gone. The last of these runs in a forked child, which reports through its
 * status.
 */
#include "Platform/process/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

TEST(Pipe, BothEndsAreCloseOnExecAndCarryBytes) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  for (int fd : {pipe->readEnd.get(), pipe->writeEnd.get()}) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  auto written = writeWithoutSigpipe(pipe->writeEnd.get(), "hello", 5);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 5u);
  // A reader gets end of file only once the last write end is closed.
  pipe->writeEnd.reset();
  EXPECT_EQ(testing::readToEnd(pipe->readEnd.get()), "hello");
}

TEST(Pipe, NonBlockingReadOfAnEmptyPipeSaysTryAgain) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(setNonBlocking(pipe->readEnd.get()));
  ASSERT_TRUE(setNonBlocking(pipe->readEnd.get()));  // idempotent
  char c;
  EXPECT_EQ(::read(pipe->readEnd.get(), &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  // No open descriptor has the number -1, so fcntl fails and the error comes back.
  EXPECT_FALSE(setNonBlocking(-1));
}

// SIGPIPE's default action ends the process, so the check runs in a forked child.
TEST(Pipe, WritingToAClosedPipeReportsEpipeWithoutASignal) {
  // Each non-zero return stands for the check that failed, so the status in the test's output
  // tells which one it was.
  const int status = testing::runInForkedChild([] {
    ::signal(SIGPIPE, SIG_DFL);
    auto pipe = makePipe();
    if (!pipe) return 1;
    // This was the only read end, so the next write fails with EPIPE.
    pipe->readEnd.reset();
    auto written = writeWithoutSigpipe(pipe->writeEnd.get(), "x", 1);
    if (written || written.error().code != EPIPE) return 2;
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) return 3;
    // Given a null set, pthread_sigmask changes nothing and only reports the current mask.
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (sigismember(&mask, SIGPIPE) == 1) return 4;  // the mask is restored
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace platform::process
