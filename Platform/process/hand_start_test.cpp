/*
 * Tests the decision and the running process separately. The table feeds handStartAnswer arguments
 * and a terminal flag and compares status and both texts. answerWithInput then runs
 * answerHandStart in a forked child whose standard input is a pseudo-terminal, a pipe or
 * /dev/null, and passes back the exit status. Both use the same helper description, so they share
 * its rule about which words are taken.
 */
#include "Platform/process/hand_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "Platform/process/program_version.h"
#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

// A helper that takes one origin word, as a browser's native-messaging host does.
const HelperProgram kHelper{"helper", "usage: helper ORIGIN\n", "helper: a helper; its browser starts it",
                            [](const std::vector<std::string>& arguments) -> std::optional<std::size_t> {
                              // No argument at all is accepted, so the cases without words depend
                              // on the terminal flag alone.
                              if (arguments.empty()) return std::nullopt;
                              if (arguments[0].rfind("chrome-extension://", 0) != 0) return 0;
                              // The origin was fine, so the second word is the one to name, even
                              // when it is --help.
                              if (arguments.size() > 1) return 1;
                              return std::nullopt;
                            }};

TEST(HandStart, HelpAndVersionAloneAnswerAndWordsNotTakenAreNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool terminal;
    std::optional<int> status;  // nothing: the program goes on
    std::string output;
    std::string error;
  };
  // Built with the same function the code uses, so the expected text follows the version without
  // an edit here.
  const std::string version = versionLine("helper") + "\n";
  const Case cases[] = {
      {"what its starter gives", {"chrome-extension://abc/"}, false, std::nullopt, "", ""},
      {"no argument", {}, false, std::nullopt, "", ""},
      {"help", {"--help"}, false, 0, "usage: helper ORIGIN\n", ""},
      {"short help", {"-h"}, false, 0, "usage: helper ORIGIN\n", ""},
      {"help at a terminal", {"--help"}, true, 0, "usage: helper ORIGIN\n", ""},
      {"version", {"--version"}, false, 0, version, ""},
      {"version at a terminal", {"--version"}, true, 0, version, ""},
      {"an unknown option",
       {"--frobnicate"},
       false,
       64,
       "",
       "helper: unknown option \"--frobnicate\" (see helper --help)\n"},
      {"an unknown option at a terminal",
       {"--frobnicate"},
       true,
       64,
       "",
       "helper: unknown option \"--frobnicate\" (see helper --help)\n"},
      {"help after what its starter gives is not its help",
       {"chrome-extension://abc/", "--help"},
       false,
       64,
       "",
       "helper: unknown option \"--help\" (see helper --help)\n"},
      {"help with another word",
       {"--help", "x"},
       false,
       64,
       "",
       "helper: unexpected argument \"x\" (see helper --help)\n"},
      {"version with another word",
       {"--version", "--json"},
       false,
       64,
       "",
       "helper: unknown option \"--json\" (see helper --help)\n"},
      {"an operand", {"x"}, false, 64, "", "helper: unexpected argument \"x\" (see helper --help)\n"},
      {"a lone dash is an operand", {"-"}, false, 64, "", "helper: unexpected argument \"-\" (see helper --help)\n"},
      {"a terminal with what its starter gives", {}, true, 64, "", "helper: a helper; its browser starts it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HandStartAnswer> answer = handStartAnswer(kHelper, c.arguments, c.terminal);
    // Stops before the optional is dereferenced: past this line, answer and expected status are
    // both present or both absent.
    ASSERT_EQ(answer.has_value(), c.status.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->exitStatus, *c.status);
    EXPECT_EQ(answer->standardOutput, c.output);
    EXPECT_EQ(answer->standardError, c.error);
  }
  EXPECT_EQ(takesNoArguments({}), std::nullopt);
  EXPECT_EQ(takesNoArguments({"--internet"}), std::optional<std::size_t>(0));
}

// The running process's standard input decides whether a person started it: a terminal is one,
// a pipe or /dev/null (what real callers give) is not.
int answerWithInput(int fd, const char* argument) {
  // The descriptors are replaced in a forked child, so the test process keeps its own standard
  // streams.
  return testing::runInForkedChild([&] {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (::dup2(fd, STDIN_FILENO) < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0) {
      // 100 marks a failed setup and 99, below, a program that goes on with its work. Neither is a
      // status answerHandStart gives for this helper, so the results cannot be confused.
      return 100;
    }
    const char* argv[] = {"helper", argument};
    // A null argument means none was given: the count is then 1 and covers just the program name.
    return answerHandStart(kHelper, argument == nullptr ? 1 : 2, argv).value_or(99);
  });
}

TEST(HandStart, ATerminalOnStandardInputIsAPerson) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(controller, 0);
  // Access has to be granted and the pair unlocked before the terminal side can be opened by name.
  ASSERT_EQ(::grantpt(controller), 0);
  ASSERT_EQ(::unlockpt(controller), 0);
  const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  EXPECT_EQ(answerWithInput(terminal, nullptr), 64);
  // The argument is one the helper takes, so the terminal alone causes the refusal; the same word
  // over a pipe gives 99 further down.
  EXPECT_EQ(answerWithInput(terminal, "chrome-extension://abc/"), 64);
  EXPECT_EQ(answerWithInput(terminal, "--version"), 0);
  ::close(terminal);
  ::close(controller);

  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  EXPECT_EQ(answerWithInput(pipe->readEnd.get(), "chrome-extension://abc/"), 99);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // /dev/null is a character device like a terminal, yet it must not be taken for one.
  EXPECT_EQ(answerWithInput(null, nullptr), 99);
  EXPECT_EQ(answerWithInput(null, "--help"), 0);
  EXPECT_EQ(answerWithInput(null, "--frobnicate"), 64);
  ::close(null);
}

}  // namespace
}  // namespace platform::process
