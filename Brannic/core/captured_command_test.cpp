/*
 * Runs real shell commands through runCapturedCommand and checks the exit code, captured text,
 * error code, cleanup and effect that come back. A fixture supplies a scratch working root, a
 * descriptor and an invocation; a test adjusts the descriptor and then calls run, which reads it
 * at that moment. The cases go from plain endings through deadlines, output limits and input to
 * refusals where the command never starts. Several depend on Linux behaviour, such as
 * /proc/self/fd and shell exit codes of 128 plus the signal number.
 */
#include "Brannic/core/captured_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Brannic/core/child_environment.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"

namespace brannic {

using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
namespace host_test = kivo::runner_host::test;

namespace {

using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;

// Runs /bin/sh -c `script` as a catalog command would run, in a scratch working root.
class CapturedCommandTest : public ::testing::Test {
 protected:
  // The root is resolved to its real path because the shell reports its physical directory in
  // $PWD, and redaction has to find that same text in the output.
  CapturedCommandTest() : root_(*platform::fs::realPath(scratch_.path())) {
    std::filesystem::create_directories(root_ + "/src");
    descriptor_ = host_test::descriptor("git.status", root_);
    descriptor_.deadlineMilliseconds = 10'000;
    // Built once from the initial descriptor. Tests change descriptor_ afterwards without
    // rebuilding this, which works because the run takes only identifiers from the invocation.
    invocation_ = host_test::invocation(descriptor_, "/journals");
  }

  RunnerHostExecutionResult run(const std::string& script, const std::string& executable = "/bin/sh") {
    return runCapturedCommand(CapturedCommand{
        invocation_, descriptor_, executable, {"-c", script}, minimalChildEnvironment(std::nullopt), true});
  }

  // Must stay declared before root_: members are initialized in declaration order, and root_ is
  // computed from this directory's path.
  platform::fs::testing::ScratchDir scratch_;
  std::string root_;
  RunnerHostCommandDescriptor descriptor_;
  RunnerHostInvocation invocation_;
};

TEST_F(CapturedCommandTest, CommandThatSucceeds) {
  const RunnerHostExecutionResult result = run("printf ok");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdout, "ok");
  EXPECT_EQ(result.stderr, "");
  EXPECT_FALSE(result.outputTruncated);
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::none);
  EXPECT_FALSE(result.errorCode.has_value());
  EXPECT_EQ(result.planID, invocation_.planID);
  EXPECT_EQ(result.launchNonce, invocation_.launchNonce);
}

// A non-zero status without interruption gives the effect partial, since the command may have done
// some of its work. The error code comes without a message; the command's own stderr tells the
// reason.
TEST_F(CapturedCommandTest, CommandThatFails) {
  const RunnerHostExecutionResult result = run("echo bad >&2; exit 1");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.stderr, "bad\n");
  EXPECT_EQ(result.errorCode, "command_failed");
  EXPECT_FALSE(result.errorMessage.has_value());
  EXPECT_EQ(result.effect, RunnerCancellationEffect::partial);
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
}

// The shell exits at once, but its background sleep stays in the same process group. The group
// probe after the reap still finds a member, so cleanup is unresolved, and that alone makes the
// effect unknown despite status 0.
TEST_F(CapturedCommandTest, BackgroundProcessLeftBehindIsUnresolved) {
  const RunnerHostExecutionResult result = run("sleep 1 & exit 0");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.errorCode.has_value());
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
}

TEST_F(CapturedCommandTest, DeadlineStopsTheGroupGracefully) {
  descriptor_.deadlineMilliseconds = 300;
  const RunnerHostExecutionResult result = run("sleep 30");
  // 143 is 128 + 15: SIGTERM was enough to end the child.
  EXPECT_EQ(result.exitCode, 143);
  EXPECT_EQ(result.errorCode, "cancelled");
  EXPECT_FALSE(result.errorMessage.has_value());
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
}

// An ignored signal stays ignored in the programs a shell starts, so neither the shell nor sleep
// reacts to SIGTERM. Only SIGKILL ends them, giving 128 + 9 = 137. The code remains "cancelled"
// because the teardown did succeed.
TEST_F(CapturedCommandTest, DeadlineHardStopsAChildThatIgnoresTermination) {
  descriptor_.deadlineMilliseconds = 300;
  const RunnerHostExecutionResult result = run("trap '' TERM; sleep 30");
  EXPECT_EQ(result.exitCode, 137);
  EXPECT_EQ(result.errorCode, "cancelled");
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::hardStopped);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
}

// The limit applies to stdout and stderr separately: ten bytes are cut to four while the two on
// stderr stay whole. One flag covers both streams.
TEST_F(CapturedCommandTest, OutputBeyondTheLimitIsCutPerStream) {
  descriptor_.outputLimitBytes = 4;
  RunnerHostExecutionResult result = run("printf 0123456789; printf ab >&2");
  EXPECT_EQ(result.stdout, "0123");
  EXPECT_EQ(result.stderr, "ab");
  EXPECT_TRUE(result.outputTruncated);
  EXPECT_EQ(result.exitCode, 0);
  descriptor_.outputLimitBytes = 65'536;
  // 200000 bytes exceed both the limit and a default pipe. Exit code 0 shows that the output is
  // still drained past the limit; otherwise the writer would block until the deadline.
  result = run("head -c 200000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(result.stdout, std::string(65'536, 'x'));
  EXPECT_TRUE(result.outputTruncated);
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CapturedCommandTest, BinaryOutputIsNamedNotPassed) {
  descriptor_.outputLimitBytes = 3;
  const RunnerHostExecutionResult result = run("printf 'ab\\303\\251'");  // "abé" cut inside the é
  EXPECT_EQ(result.stdout, "<binary output 3 bytes>");
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8, so this output is invalid even
  // without being cut.
  EXPECT_EQ(run("printf '\\377'").stdout, "<binary output 1 bytes>");
}

TEST_F(CapturedCommandTest, InputIsFedInOrderThenEndOfFile) {
  std::string input;
  // The repeating alphabet makes lost or reordered pieces visible, which a single repeated
  // character would hide.
  for (int i = 0; i < 20'000; ++i) input.push_back(static_cast<char>('a' + i % 26));
  descriptor_.stdin = support::Bytes::fromString(input);
  EXPECT_EQ(run("cat").stdout, input);
  descriptor_.stdin.reset();
  // With no input set, cat must see end of file immediately; if the pipe stayed open, "done" would
  // never be printed.
  EXPECT_EQ(run("cat; echo done").stdout, "done\n");
}

// Unwritten input must not hold up the supervising loop, or the deadline would go unnoticed.
TEST_F(CapturedCommandTest, ChildThatNeverReadsItsInputIsStillStoppedAtTheDeadline) {
  descriptor_.stdin = support::Bytes(200'000, 'x');  // more than a pipe holds
  descriptor_.deadlineMilliseconds = 300;
  const RunnerHostExecutionResult result = run("sleep 30");
  EXPECT_EQ(result.errorCode, "cancelled");
  EXPECT_EQ(result.exitCode, 143);
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
}

TEST_F(CapturedCommandTest, OutputIsRedacted) {
  const RunnerHostExecutionResult result = run("echo \"$PWD password=hunter2\"");
  EXPECT_EQ(result.stdout, "<workspace> <redacted>\n");
}

TEST_F(CapturedCommandTest, ChildEnvironmentIsTheFixedOne) {
  const RunnerHostExecutionResult result = run("env | sort");
  // The whole sorted listing is compared, so a variable leaking in from the test process would
  // fail the test. Redaction has already replaced the PWD value.
  EXPECT_EQ(result.stdout,
            "LANG=C\nLC_ALL=C\nPATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n"
            "PWD=<workspace>\nTMPDIR=/tmp\n");
}

TEST_F(CapturedCommandTest, ChildWhoseIdentityCannotBeReadIsStoppedAtOnce) {
  descriptor_.deadlineMilliseconds = 60'000;
  CapturedCommand command{
      invocation_, descriptor_, "/bin/sh", {"-c", "sleep 30"}, minimalChildEnvironment(std::nullopt), true};
  // An empty identity makes the start itself fail, so the result is returned before supervision
  // begins and carries no exit code. The command is built by hand because run() leaves the default
  // reader in place.
  command.readIdentity = [](pid_t) { return std::optional<RunnerHostChildIdentity>(); };
  const RunnerHostExecutionResult result = runCapturedCommand(command);
  EXPECT_EQ(result.errorCode, "spawn_failed");
  EXPECT_EQ(result.errorMessage, std::string(kChildIdentityUnreadable));
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
  EXPECT_FALSE(result.exitCode.has_value());
}

// The count includes the descriptor the directory iterator itself holds open. That adds the same
// amount to both measurements, so comparing them stays valid.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(CapturedCommandTest, EveryDescriptorIsClosedOnEveryPath) {
  descriptor_.stdin = support::Bytes::fromString("warm up the input writer's queue");
  run("cat");
  // Measured after a first run with input, so descriptors that are opened once and then kept do
  // not look like leaks.
  const std::size_t before = openDescriptors();
  run("cat");  // input fed, output captured
  descriptor_.stdin.reset();
  run("exit 3");                 // failure
  run("", "/nonexistent/tool");  // spawn failure after the pipes exist
  descriptor_.deadlineMilliseconds = 200;
  run("trap '' TERM; sleep 30");  // deadline and hard stop
  // Comes last because the bad directory stays in the descriptor and would refuse any later run
  // before its spawn.
  descriptor_.cwd = "missing";
  run("echo never");  // working directory refused
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(CapturedCommandTest, RefusalsBeforeAnyChild) {
  // The link leads to a directory inside the root, yet it is refused: being a link is enough,
  // wherever it points.
  std::filesystem::create_directory_symlink(root_ + "/src", root_ + "/linked");
  descriptor_.cwd = "linked";
  RunnerHostExecutionResult result = run("echo never");
  EXPECT_EQ(result.errorCode, "working_directory_rejected");
  EXPECT_EQ(result.errorMessage, "Runner host working directory is not a bounded relative path.");
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_FALSE(result.exitCode.has_value());
  // The same directory under its real name is accepted, so this run gets as far as the spawn and
  // fails there with errno 2, ENOENT, for the missing executable.
  descriptor_.cwd = "src";
  result = run("", "/nonexistent/tool");
  EXPECT_EQ(result.errorCode, "spawn_failed");
  EXPECT_EQ(result.errorMessage, "posix_spawn failed with errno 2.");
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
}

}  // namespace
}  // namespace brannic
