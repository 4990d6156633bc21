/*
 * Checks the remote commands' shell text against literals and runs one of them through a real
 * /bin/sh, then covers the policy table, equality, and the result and error types used by the
 * preflight. The shell test depends on the directory named by KIVO_SURFACES_TESTDATA, which must
 * hold an executable curl that prints its arguments.
 */
#include "KivoProtocol/surfaces/remote_command.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/surfaces/ssh_command_runner.h"
#include "KivoProtocol/surfaces/ssh_preflight_error.h"
#include "Platform/process/test_child.h"

namespace kivo {
namespace {

using Policy = SSHHostProfile::AllowedRemoteCommandsPolicy;

TEST(RemoteCommand, CommandTexts) {
  struct Case {
    RemoteCommand command;
    std::string_view text;
  };
  const Case cases[] = {
      {RemoteCommand::checkTerminfo("xterm-256color"), "infocmp 'xterm-256color' >/dev/null 2>&1"},
      {RemoteCommand::probeModelEndpoint("http://localhost:11434/api/tags"),
       "curl -fsS --max-time 5 'http://localhost:11434/api/tags'"},
      {RemoteCommand::probeModelEndpoint("http://localhost/it's"),
       "curl -fsS --max-time 5 'http://localhost/it'\\''s'"},
      {RemoteCommand::probeModelEndpoint(""), "curl -fsS --max-time 5 ''"},
      {RemoteCommand::ensureTerminfoDirectory(), "mkdir -p ~/.terminfo"},
      {RemoteCommand::installTerminfo(), "tic -x -o ~/.terminfo -"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.commandString(), c.text);
  // Two quotes become ten characters: the opening quote, four for each embedded quote, and the
  // closing one.
  EXPECT_EQ(shellQuoted("''"), "''\\'''\\'''");
  // Inside single quotes a POSIX shell gives no meaning to "$", backticks, double quotes or
  // backslashes, so they are copied as they are.
  EXPECT_EQ(shellQuoted("$(id) `x` \"y\" \\"), "'$(id) `x` \"y\" \\'");
}

// The remote shell hands a quoted address over as one unchanged argument: run the probe's text
// through /bin/sh with a stand-in curl that prints what it received.
TEST(RemoteCommand, ShellPassesQuotedAddressUnchanged) {
  const std::string testdata = KIVO_SURFACES_TESTDATA;
  // Holds a quote, both forms of command substitution, a backslash and a glob. If the quoting
  // broke, the shell would expand or split some of this and the printed argument would differ.
  const std::string address = "http://localhost/it's $(touch /nonexistent/x) `id` \"q\" \\ *";
  const std::string command = RemoteCommand::probeModelEndpoint(address).commandString();
  // The test data directory comes first in PATH, so its curl is found before one in /usr/bin.
  auto child =
      platform::process::testing::startWithPipes("/bin/sh", {"-c", command}, {"PATH=" + testdata + ":/usr/bin:/bin"});
  ASSERT_TRUE(child.has_value());
  child->input.reset();
  // The output is read to its end before waiting. In the other order, a child blocked on a full
  // pipe would never exit.
  const std::string output = platform::process::testing::readToEnd(child->output.get());
  const auto exited = platform::process::waitExit(child->pid);
  ASSERT_EQ(exited.state, platform::process::WaitResult::State::reaped);
  EXPECT_TRUE(WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 0);
  // One bracketed line stands for one argument, so an address split at its blanks would show up as
  // extra lines.
  EXPECT_EQ(output, "<-fsS>\n<--max-time>\n<5>\n<" + address + ">\n");
}

TEST(CommandAuthorization, PolicyTable) {
  // The order here is the column order of Row::allowed below, with the model probe last.
  const RemoteCommand commands[] = {RemoteCommand::checkTerminfo("xterm"), RemoteCommand::ensureTerminfoDirectory(),
                                    RemoteCommand::installTerminfo(),
                                    RemoteCommand::probeModelEndpoint("http://localhost:11434")};
  struct Row {
    Policy policy;
    bool allowed[4];
  };
  const Row rows[] = {
      {Policy::none, {false, false, false, false}},
      {Policy::preflightOnly, {true, true, true, false}},
      {Policy::modelPreflight, {true, true, true, true}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < std::size(commands); ++i) {
      EXPECT_EQ(CommandAuthorization::isAllowed(commands[i], row.policy), row.allowed[i])
          << support::json::rawValue(row.policy) << " " << commands[i].commandString();
    }
  }
  // Only the case counts, never what it carries.
  EXPECT_FALSE(CommandAuthorization::isAllowed(RemoteCommand::probeModelEndpoint(""), Policy::preflightOnly));
  EXPECT_TRUE(CommandAuthorization::isAllowed(RemoteCommand::checkTerminfo("bad name;"), Policy::preflightOnly));
}

TEST(RemoteCommand, ValuesResultsAndErrors) {
  EXPECT_EQ(RemoteCommand::checkTerminfo("a"), RemoteCommand::checkTerminfo("a"));
  EXPECT_NE(RemoteCommand::checkTerminfo("a"), RemoteCommand::checkTerminfo("b"));
  // Both hold "a", but a variant compares which alternative it holds first, so different cases are
  // never equal.
  EXPECT_NE(RemoteCommand::checkTerminfo("a"), RemoteCommand::probeModelEndpoint("a"));
  EXPECT_EQ(RemoteCommand::installTerminfo(), RemoteCommand::installTerminfo());

  // Success depends on the exit code being zero; the warning text beside it does not count.
  EXPECT_TRUE((SSHCommandResult{0, "", "warning"}.isSuccess()));
  EXPECT_FALSE((SSHCommandResult{-1, "", ""}.isSuccess()));
  EXPECT_FALSE((SSHCommandResult{255, "", ""}.isSuccess()));

  EXPECT_NE(SSHPreflightError::installFailed("a"), SSHPreflightError::installFailed("b"));
  EXPECT_NE(SSHPreflightError::missingTools("a"), SSHPreflightError::installFailed("a"));
  EXPECT_EQ(SSHPreflightError::authMissing(), SSHPreflightError::authMissing());
  EXPECT_EQ(SSHPreflightError::installFailed("x").text(), "x");
  // what() puts the case name before the text, and leaves out the colon when the case carries
  // none.
  EXPECT_STREQ(SSHPreflightError::installFailed("tic: bad").what(), "installFailed: tic: bad");
  EXPECT_STREQ(SSHPreflightError::commandNotAllowed().what(), "commandNotAllowed");
}

}  // namespace
}  // namespace kivo
