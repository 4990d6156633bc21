// The small tools as a script meets them: `--help` and `--version` on standard output with
// status 0, usage errors with 64 and a line on standard error, and a failed write to standard
// output (a full device) reported with status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/program_version.h"
#include "Platform/process/test_child.h"

namespace {

namespace process = platform::process;

// The status stays -1 when the tool could not be started or did not exit by itself, for example
// when a signal killed it. Exit statuses lie between 0 and 255, so -1 matches no expectation.
struct ToolRun {
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs `tool` with `input` on standard input; with `toFullDevice`, standard output is /dev/full.
// The tool's environment is `environment` alone.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& input = "",
                bool toFullDevice = false, const std::vector<std::string>& environment = {}) {
  ToolRun run;
  auto in = process::makePipe();
  auto out = process::makePipe();
  auto err = process::makePipe();
  // EXPECT records the failure and carries on, hence the separate return; ASSERT macros cannot be
  // used in a function that returns a value.
  EXPECT_TRUE(in && out && err);
  if (!in || !out || !err) return run;
  platform::fs::UniqueFd full(toFullDevice ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1);
  process::SpawnRequest request;
  request.executable = tool;
  request.arguments = arguments;
  request.environment = environment;
  request.standardInput = in->readEnd.get();
  // With the full device the output pipe is still made but no child holds it. Once its write end
  // is closed below, reading it ends at once with an empty string.
  request.standardOutput = toFullDevice ? full.get() : out->writeEnd.get();
  request.standardError = err->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(request);
  EXPECT_TRUE(spawned.ok()) << tool;
  if (!spawned.ok()) return run;
  // The parent gives up its copies of the child's ends. A reader sees end of file only when every
  // write end is closed, so keeping one here would make readToEnd wait forever.
  in->readEnd.reset();
  out->writeEnd.reset();
  err->writeEnd.reset();
  // Input, output and errors are handled at the same time. One after the other, the tool could
  // block on a full pipe that nobody reads while this process waits on another one.
  std::thread writer([&] {
    (void)process::writeWithoutSigpipe(in->writeEnd.get(), input.data(), input.size());
    // Closing the write end is the end of input for a tool that reads until there is no more, as
    // kivo-envelope does.
    in->writeEnd.reset();
  });
  // This thread fills standardError while the calling thread fills standardOutput. They are
  // separate members, so no lock is needed, and both joins come before the result is used.
  std::thread errors([&] { run.standardError = process::testing::readToEnd(err->readEnd.get()); });
  run.standardOutput = process::testing::readToEnd(out->readEnd.get());
  writer.join();
  errors.join();
  // Waits only after both outputs have been drained, since a tool stuck on a full pipe would never
  // exit.
  const process::WaitResult waited = process::waitExit(spawned.pid);
  if (waited.state == process::WaitResult::State::reaped && WIFEXITED(waited.status)) {
    run.status = WEXITSTATUS(waited.status);
  }
  return run;
}

// The two texts are prefixes, with one exception: an empty one demands that the stream stay empty,
// it does not mean "not checked".
struct Case {
  const char* name;
  const char* tool;
  std::vector<std::string> arguments;
  int status;
  std::string outputStart;  // what standard output begins with
  std::string errorStart;   // what standard error begins with
};

// The version line every program of the system prints.
std::string version(const std::string& tool) { return process::versionLine(tool) + "\n"; }

// Each row is one run with no input and an empty environment. Usage errors must leave standard
// output empty and help must leave standard error empty, so scripts can tell the two apart by
// stream as well as by status.
TEST(SmallToolsCommandLine, HelpVersionAndUsageErrorsFollowOneConvention) {
  const Case cases[] = {
      {"envelope help", KIVO_ENVELOPE_TOOL, {"--help"}, 0, "usage: kivo-envelope", ""},
      {"envelope short help", KIVO_ENVELOPE_TOOL, {"-h"}, 0, "usage: kivo-envelope", ""},
      {"envelope version", KIVO_ENVELOPE_TOOL, {"--version"}, 0, version("kivo-envelope"), ""},
      {"envelope unknown option", KIVO_ENVELOPE_TOOL, {"--loud"}, 64, "", "kivo-envelope: unknown option \"--loud\""},
      {"envelope operand",
       KIVO_ENVELOPE_TOOL,
       {"message.json"},
       64,
       "",
       "kivo-envelope: unexpected argument \"message.json\""},
      {"envelope help with another word",
       KIVO_ENVELOPE_TOOL,
       {"--help", "--loud"},
       64,
       "",
       "kivo-envelope: unknown option \"--loud\""},
      {"codesign help", KIVO_CODESIGN_TOOL, {"--help"}, 0, "usage: kivo-codesign make-anchor", ""},
      {"codesign help word", KIVO_CODESIGN_TOOL, {"help"}, 0, "usage: kivo-codesign make-anchor", ""},
      {"codesign help after a command", KIVO_CODESIGN_TOOL, {"verify", "-h"}, 0, "usage: kivo-codesign", ""},
      {"codesign version", KIVO_CODESIGN_TOOL, {"--version"}, 0, version("kivo-codesign"), ""},
      {"codesign bundle's own --version is an option, not the program's",
       KIVO_CODESIGN_TOOL,
       {"bundle", "--version", "1", "B.app"},
       64,
       "",
       "kivo-codesign: missing --executable\n"},
      {"codesign no command", KIVO_CODESIGN_TOOL, {}, 64, "", "kivo-codesign: no command given\nusage: "},
      {"codesign unknown command", KIVO_CODESIGN_TOOL, {"frob"}, 64, "", "kivo-codesign: unknown command frob\n"},
      {"codesign unknown option",
       KIVO_CODESIGN_TOOL,
       {"--frobnicate"},
       64,
       "",
       "kivo-codesign: unknown option \"--frobnicate\"\n"},
      {"codesign missing option",
       KIVO_CODESIGN_TOOL,
       {"profile", "--out", "/nonexistent/x"},
       64,
       "",
       "kivo-codesign: missing --team\n"},
      {"codesign failed operation", KIVO_CODESIGN_TOOL, {"display", "/nonexistent/tool"}, 1, "", "kivo-codesign: "},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure reported in this pass of the loop.
    SCOPED_TRACE(c.name);
    const ToolRun run = runTool(c.tool, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.standardError;
    // substr shortens itself to what is there, so output shorter than the expected start fails the
    // comparison instead of throwing.
    EXPECT_EQ(run.standardOutput.substr(0, c.outputStart.size()), c.outputStart) << run.standardOutput;
    // A comparison with an empty prefix passes for any text, so silence needs a check of its own.
    if (c.outputStart.empty()) {
      EXPECT_EQ(run.standardOutput, "");
    }
    EXPECT_EQ(run.standardError.substr(0, c.errorStart.size()), c.errorStart) << run.standardError;
    if (c.errorStart.empty()) {
      EXPECT_EQ(run.standardError, "");
    }
  }
}

// Writes to /dev/full fail with "no space left". Help and version texts are short enough to wait
// in a buffer, so this covers the flush and close at the end of each tool. Standard error remains
// a pipe, which lets the test read the reason.
TEST(SmallToolsCommandLine, OutputThatCannotBeWrittenIsAFailure) {
  for (const auto& [tool, arguments] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{KIVO_ENVELOPE_TOOL, {"--help"}},
                                                                     {KIVO_ENVELOPE_TOOL, {"--version"}},
                                                                     {KIVO_CODESIGN_TOOL, {"--help"}},
                                                                     {KIVO_CODESIGN_TOOL, {"--version"}}}) {
    SCOPED_TRACE(tool + " " + arguments.front());
    const ToolRun run = runTool(tool, arguments, "", /*toFullDevice=*/true);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.standardError.find("cannot write standard output"), std::string::npos) << run.standardError;
  }
}

// A file the tool could not read is named with the reason, whichever option or rule chose it.
TEST(SmallToolsCommandLine, CodesignNamesThePathsItCouldNotRead) {
  platform::fs::testing::ScratchDir scratch;
  // Never created, so each path built from this prefix fails with "No such file or directory".
  const std::string missing = scratch.path() + "/missing";
  struct PathCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string message;  // on standard error, after "kivo-codesign: "
  };
  // The order of steps in the tool matters here. The directory given to verify is no signed code,
  // yet the anchors are reported because they load first; in the last row the certificate is
  // missing too, but issue reads the key before it.
  const PathCase cases[] = {
      {"anchors named by --anchors",
       {"verify", "--anchors", missing + ".json", scratch.path()},
       {},
       "anchors: No trust anchors could be read. (" + missing + ".json: No such file or directory)\n"},
      {"anchors named by the environment",
       {"verify", scratch.path()},
       {"KORVANE_TRUST_ANCHORS=" + missing + "-anchors.json"},
       "anchors: No trust anchors could be read. (" + missing + "-anchors.json: No such file or directory)\n"},
      {"an anchors file that is a directory",
       {"verify", "--anchors", scratch.path(), scratch.path()},
       {},
       "anchors: No trust anchors could be read. (" + scratch.path() + ": not a regular file)\n"},
      {"a signing key",
       {"issue", "--issuer-key", missing + ".key", "--issuer-certificate", missing + ".json", "--name", "n", "--key",
        scratch.path() + "/k", "--certificate", scratch.path() + "/c"},
       {},
       missing + ".key: No such file or directory\n"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = runTool(KIVO_CODESIGN_TOOL, c.arguments, "", false, c.environment);
    EXPECT_EQ(run.status, 1);
    // Compares the whole text, not a prefix, so a usage hint or a second line after the reason
    // would fail the test.
    EXPECT_EQ(run.standardError, "kivo-codesign: " + c.message);
  }
}

}  // namespace
