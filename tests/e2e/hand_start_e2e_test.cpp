// The helper programs other programs start, started by a person instead: from a terminal (its
// standard input a pseudo-terminal) or with --help, each says in one line on standard error what
// it is and how it is meant to be started, and exits with 64 at once, reading nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Platform/fs/unique_fd.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

// The terminal side of a new pseudo-terminal, as a shell gives it to a program it starts.
platform::fs::UniqueFd terminal(platform::fs::UniqueFd& controller) {
  controller.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return {};
  const char* name = ::ptsname(controller.get());
  if (name == nullptr) return {};
  return platform::fs::UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
}

TEST(HelpersStartedByHand, SayWhatTheyAreAndEndAtOnce) {
  KorvaneSession session;
  struct Program {
    std::string executable;
    std::string name;
    std::string howStarted;  // a piece of the line
  };
  const Program programs[] = {
      {KorvaneSession::brannicExecutable(), "brannic", "korvane runner launch"},
      {KorvaneSession::ostrelExecutable(), "ostrel", "korvane-ostrel.socket"},
      {KorvaneSession::marrowlyExecutable(), "marrowly", "the browser starts it"},
  };
  for (const Program& program : programs) {
    for (const bool fromTerminal : {true, false}) {
      SCOPED_TRACE(program.name + (fromTerminal ? " from a terminal" : " --help"));
      platform::fs::UniqueFd controller;
      const platform::fs::UniqueFd input = fromTerminal ? terminal(controller) : platform::fs::UniqueFd();
      if (fromTerminal) {
        ASSERT_TRUE(input) << "no pseudo-terminal";
      }
      ProgramStreams streams;
      streams.standardInput = fromTerminal ? input.get() : -1;
      // With --help the input stays open: a program that waited for it would never end.
      streams.keepInputOpen = !fromTerminal;
      const std::vector<std::string> arguments =
          fromTerminal ? std::vector<std::string>{} : std::vector<std::string>{"--help"};
      const KorvaneRun run = session.runProgram(program.executable, arguments, "", streams);
      EXPECT_EQ(run.exitStatus, 64) << run.standardError;
      EXPECT_EQ(run.standardOutput, "");
      EXPECT_EQ(run.standardError.rfind(program.name + ": ", 0), 0u) << run.standardError;
      EXPECT_EQ(run.standardError.find('\n'), run.standardError.size() - 1) << run.standardError;
      EXPECT_NE(run.standardError.find(program.howStarted), std::string::npos) << run.standardError;
    }
  }
  EXPECT_TRUE(session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());
}

}  // namespace
}  // namespace korvane::testing
