#include "Platform/process/hand_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

// Standard input replaced by `fd` in a forked child; 0 when the answers match.
int answersWithInput(int fd, bool withoutArguments, bool withHelp, bool withOtherWords) {
  return testing::runInForkedChild([&] {
    if (::dup2(fd, STDIN_FILENO) < 0) return 1;
    const char* bare[] = {"helper"};
    const char* help[] = {"helper", "chrome-extension://abc/", "--help"};
    const char* other[] = {"helper", "-hx", "--helpful", "chrome-extension://abc/"};
    if (startedByHand(1, bare) != withoutArguments) return 2;
    if (startedByHand(3, help) != withHelp) return 3;
    if (startedByHand(4, other) != withOtherWords) return 4;
    return 0;
  });
}

TEST(HandStart, ATerminalOnStandardInputOrAHelpWordIsAPerson) {
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(controller, 0);
  ASSERT_EQ(::grantpt(controller), 0);
  ASSERT_EQ(::unlockpt(controller), 0);
  const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  EXPECT_EQ(answersWithInput(terminal, true, true, true), 0);
  ::close(terminal);
  ::close(controller);

  // What real callers give: a pipe, /dev/null.
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  EXPECT_EQ(answersWithInput(pipe->readEnd.get(), false, true, false), 0);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_EQ(answersWithInput(null, false, true, false), 0);
  ::close(null);
}

}  // namespace
}  // namespace platform::process
