/*
 * Runs real shell scripts and small system tools through the runner and compares the complete
 * outcome: text, raw bytes, exit code and flags. The text rules are first tested alone on fixed
 * strings; the runs then cover capture, launch failures, environment, input, time-outs and the
 * stop sequence. Scripts are chosen so that only the behaviour under test can end them, for
 * example a sleep far longer than the time-out. The last test counts the process's open
 * descriptors around a series of runs with different endings.
 */
#include "Ostrel/service/process_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"

namespace ostrel {
namespace {

// The default time-out of 30 seconds is only a safety bound; tests about timing pass their own
// short one.
ProcessRunRequest shell(std::string script, std::int64_t limit = 4096, double timeout = 30) {
  return ProcessRunRequest{.executable = "/bin/sh",
                           .arguments = {"-c", std::move(script)},
                           .workingDirectory = std::nullopt,
                           .outputLimit = limit,
                           .environment = std::nullopt,
                           .inputText = std::nullopt,
                           .timeoutSeconds = timeout};
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The listing includes the descriptor that the iteration itself has open. It is there in each
// count, so comparing two counts stays exact.
std::size_t openDescriptorCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(ProcessRunnerText, TrimsCutsAndRefusesInvalidUtf8) {
  struct Case {
    std::string bytes;
    std::int64_t limit;
    std::string text;
  };
  const std::string marker = "\n... output truncated ...";
  // Trimming comes before counting: with a limit of 0, a lone letter leaves only the marker, while
  // pure white space leaves nothing and so gets no marker.
  const Case cases[] = {
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd" + marker},
      {"\n  hello world \r\n\n", 100, "hello world"},
      {"x", 0, marker},
      {" \n\t ", 0, ""},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9" + marker},
      {"e\xCC\x81!", 1, "e\xCC\x81" + marker},  // a letter with a combining accent is one character
      {"ab\xC3", 100, ""},                      // cut inside a character
      {"\xFF", 100, ""},
      {"", 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessRunner::outputText(c.bytes, c.limit), c.text) << c.bytes;
}

TEST(ProcessRunnerRun, CapturesBothStreamsAndTheExitStatus) {
  const ProcessRunnerResult result = ProcessRunner::run(shell("echo '  out  '; echo err >&2; exit 7"));
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.stdout, "out");
  EXPECT_EQ(result.stderr, "err");
  // The raw bytes keep the spaces and the line end that the text has lost.
  EXPECT_EQ(result.rawStdout, support::Bytes::fromString("  out  \n"));
  EXPECT_FALSE(result.timedOut);
  EXPECT_FALSE(result.cancelled);
  EXPECT_FALSE(result.cancellationUnresolved);
  EXPECT_GE(result.durationMs, 0);

  EXPECT_EQ(ProcessRunner::run(shell("kill -SEGV $$")).exitCode, SIGSEGV) << "a signal's number is its status";
}

TEST(ProcessRunnerRun, KeepsLimitPlusOneBytes) {
  // Eight bytes do not fill the nine that are kept, so nothing was cut and no marker appears.
  const ProcessRunnerResult exact = ProcessRunner::run(shell("printf 12345678", 8));
  EXPECT_EQ(exact.stdout, "12345678");
  EXPECT_EQ(exact.rawStdout->size(), 8u);

  // 200000 bytes are more than a Linux pipe holds by default, so the writer could not finish if
  // the runner stopped reading at its limit.
  const ProcessRunnerResult longer = ProcessRunner::run(shell("head -c 200000 /dev/zero | tr '\\0' a", 8));
  EXPECT_EQ(longer.stdout, "aaaaaaaa\n... output truncated ...");
  EXPECT_EQ(longer.rawStdout, support::Bytes::fromString("aaaaaaaaa"));
  EXPECT_EQ(longer.exitCode, 0) << "the rest was read and dropped, so the writer never blocked";

  // A limit of 3 keeps four bytes: abc and the first half of a two-byte letter. That is not valid
  // UTF-8, so the text is empty while the raw bytes remain.
  const ProcessRunnerResult cutCharacter = ProcessRunner::run(shell("printf 'abc\\303\\251z'", 3));
  EXPECT_EQ(cutCharacter.stdout, "");
  EXPECT_EQ(cutCharacter.rawStdout, support::Bytes::fromString("abc\xC3"));

  // One byte is kept of each stream: the x is over the limit of 0 and leaves the marker, the space
  // is trimmed away and leaves nothing.
  const ProcessRunnerResult zero = ProcessRunner::run(shell("echo x; echo ' ' >&2", 0));
  EXPECT_EQ(zero.stdout, "\n... output truncated ...");
  EXPECT_EQ(zero.stderr, "");
}

TEST(ProcessRunnerRun, LaunchFailuresAreReportedNotThrown) {
  platform::fs::testing::ScratchDir scratch;
  const std::string plain = scratch / "plain";
  // The file is created without execute permission, which is what makes the second case fail; the
  // temporary stream closes it within this statement.
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    std::string executable;
    std::optional<std::string> workingDirectory;
    std::string stderr;
  };
  // In the last case the executable exists and the directory does not, yet the message names the
  // executable with the directory's error.
  const Case cases[] = {
      {scratch / "missing", std::nullopt, "Failed to run " + scratch / "missing" + ": No such file or directory"},
      {plain, std::nullopt, "Failed to run " + plain + ": Permission denied"},
      {"/bin/true", scratch / "nowhere", "Failed to run /bin/true: No such file or directory"},
  };
  for (const Case& c : cases) {
    ProcessRunRequest request{.executable = c.executable, .workingDirectory = c.workingDirectory, .timeoutSeconds = 5};
    const ProcessRunnerResult result = ProcessRunner::run(request);
    EXPECT_EQ(result.exitCode, -1) << c.executable;
    EXPECT_EQ(result.stdout, "");
    EXPECT_EQ(result.stderr, c.stderr);
    EXPECT_EQ(result.rawStdout, support::Bytes{});
    EXPECT_FALSE(result.timedOut);
  }
}

TEST(ProcessRunnerRun, EnvironmentAndWorkingDirectory) {
  // The file under /proc shows the environment the shell was started with, without variables it
  // sets for itself. The expected order, HOME before PATH, is that of the sorted map.
  ProcessRunRequest request = shell("tr '\\0' '\\n' < /proc/$$/environ");
  request.environment = std::map<std::string, std::string>{{"HOME", "/nowhere"}, {"PATH", "/bin:/usr/bin"}};
  EXPECT_EQ(ProcessRunner::run(request).stdout, "HOME=/nowhere\nPATH=/bin:/usr/bin");

  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(ProcessRunner::run(shell("printf %s \"$PATH\"")).stdout, path) << "without a map the child inherits";

  request = shell("pwd -P");
  // An empty directory counts as none, so the child stays in the test's own directory.
  request.workingDirectory = "";
  EXPECT_EQ(ProcessRunner::run(request).stdout, std::filesystem::current_path().string());
  platform::fs::testing::ScratchDir scratch;
  request.workingDirectory = scratch.path();
  // The -P option prints the path with symbolic links resolved, so the expected path has to be
  // resolved as well.
  EXPECT_EQ(ProcessRunner::run(request).stdout, std::filesystem::canonical(scratch.path()).string());
}

TEST(ProcessRunnerRun, InputIsWrittenAndClosed) {
  // The cat command ends only at the end of its input, so an early return proves that the runner
  // closed the stream after writing.
  ProcessRunRequest request{.executable = "/bin/cat", .outputLimit = 100, .timeoutSeconds = 30};
  request.inputText = "hello";
  EXPECT_EQ(ProcessRunner::run(request).stdout, "hello");
  request.inputText = "";
  const ProcessRunnerResult empty = ProcessRunner::run(request);
  EXPECT_EQ(empty.exitCode, 0) << "an empty input still ends at once";
  EXPECT_EQ(empty.stdout, "");
}

TEST(ProcessRunnerRun, TimeOutNamesWholeSecondsAndStopsTheChild) {
  // The exec replaces the shell with sleep, so no separate sleep process is left behind when the
  // child is stopped.
  const ProcessRunnerResult result = ProcessRunner::run(shell("echo started; exec sleep 60", 4096, 2.5));
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -9);
  EXPECT_EQ(result.stdout, "started");
  EXPECT_TRUE(endsWith(result.stderr, "\nProcess timed out after 2s.")) << result.stderr;
  EXPECT_FALSE(result.cancellationUnresolved);
}

TEST(ProcessRunnerRun, AChildIgnoringSigtermIsKilledAfterItsGracePeriod) {
  std::mutex mutex;
  std::vector<double> waits;
  const ProcessRunner::Waiter recording = [&](const platform::dispatch::Group& group, double seconds) {
    {
      std::lock_guard lock(mutex);
      waits.push_back(seconds);
    }
    return ProcessRunner::waitForExit(group, seconds);
  };
  // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither the
  // shell nor its sleep. Only SIGKILL does, before the last echo can run.
  const ProcessRunnerResult result =
      ProcessRunner::run(shell("trap '' TERM; echo ready; sleep 60; echo survived", 4096, 0.5), recording);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -9);
  EXPECT_EQ(result.stdout, "ready");
  EXPECT_TRUE(endsWith(result.stderr, "\nProcess timed out after 0s.")) << result.stderr;
  EXPECT_EQ(result.stderr.find("unresolved"), std::string::npos);
  // The two waits are the grace periods after SIGTERM and after SIGKILL, in that order; a third
  // entry would mean a further wait through the waiter.
  EXPECT_EQ(waits, (std::vector<double>{1, 5}));
}

TEST(ProcessRunnerRun, InputThatIsNeverReadTimesOutUnresolved) {
  ProcessRunRequest request = shell("exec sleep 60", 4096, 0.3);
  // Four mebibytes are far more than a pipe buffers by default, so the writer is still blocked
  // when the time runs out.
  request.inputText = std::string(4 << 20, 'x');
  const ProcessRunnerResult result = ProcessRunner::run(request);
  EXPECT_TRUE(result.timedOut);
  EXPECT_TRUE(result.cancellationUnresolved);
  EXPECT_EQ(result.exitCode, -9);
  EXPECT_TRUE(endsWith(result.stderr, "\nProcess timed out after 0s. Child or descendant cleanup remains unresolved."))
      << result.stderr;
}

TEST(ProcessRunnerRun, AnInputFailureStopsTheChildAndReportsMinusNine) {
  // Closing its standard input leaves the shell's pipe without a reader, so the write fails while
  // the child lives on in its sleep. The time-out of 30 seconds is too long to be what ends this
  // run.
  ProcessRunRequest request = shell("exec 0<&-; echo closed; exec sleep 60", 4096, 30);
  request.inputText = std::string(4 << 20, 'x');
  const ProcessRunnerResult result = ProcessRunner::run(request);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.cancellationUnresolved);
  EXPECT_EQ(result.exitCode, -9) << "the child had to be stopped; no status of a running child is read";
  EXPECT_TRUE(
      endsWith(result.stderr, "\nProcess input failed: Broken pipe. Child or descendant cleanup remains unresolved."))
      << result.stderr;
}

TEST(ProcessRunnerRun, ADescendantHoldingThePipeDoesNotHoldTheRunner) {
  // The background sleep inherits the output pipe and keeps it open after the shell exits, so the
  // runner has to go by the child's end and not by the end of its output.
  const ProcessRunnerResult result = ProcessRunner::run(shell("sleep 3 & echo parent done"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdout, "parent done");
  EXPECT_FALSE(result.timedOut);
}

TEST(ProcessRunnerRun, EveryPathClosesWhatItOpened) {
  (void)ProcessRunner::run(shell("true"));  // lets the dispatch layer open its own descriptors first
  // Taken after the warm-up run, because descriptors opened once and kept for the whole process
  // would otherwise look like a leak.
  const std::size_t before = openDescriptorCount();

  (void)ProcessRunner::run(shell("echo out; echo err >&2"));
  (void)ProcessRunner::run(ProcessRunRequest{.executable = "/nonexistent/tool", .timeoutSeconds = 1});
  (void)ProcessRunner::run(
      ProcessRunRequest{.executable = "/bin/true", .workingDirectory = "/nonexistent", .timeoutSeconds = 1});
  (void)ProcessRunner::run(shell("exec sleep 60", 10, 0.2));
  // This run ends in an input failure, as the child closes its input before a whole mebibyte can
  // be written; the one after it reads everything and ends normally.
  ProcessRunRequest input = shell("exec 0<&-; exec sleep 60");
  input.inputText = std::string(1 << 20, 'x');
  (void)ProcessRunner::run(input);
  input = shell("cat >/dev/null");
  input.inputText = "some input";
  (void)ProcessRunner::run(input);

  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace ostrel
