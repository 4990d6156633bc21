/*
 * Runs the probe against small shell scripts that play the tool, so real child processes, exit
 * codes and time-outs are exercised. Each script appends its arguments to a shared log before
 * doing anything else, which lets a test prove both which runs happened and in what order. The
 * candidate list is checked separately, without starting a process.
 */
#include "Ostrel/service/codex_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace ostrel {
namespace {

class CodexProbeTest : public ::testing::Test {
 protected:
  // A stand-in `codex`: the script body runs with the probe's arguments after logging them.
  std::string standIn(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = scratch_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> " << log() << "\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string log() const { return scratch_ / "calls.log"; }
  std::string calls() const {
    // If no script ran, the log does not exist and reading it gives an empty string.
    std::ifstream in(log());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  CodexProbeSettings settings(std::vector<std::string> candidates) const {
    CodexProbeSettings s;
    s.candidates = std::move(candidates);
    s.home = scratch_ / "home";
    // Well above the default of 5, so a slow machine does not turn an ordinary case into a
    // time-out.
    s.timeoutSeconds = 30;
    return s;
  }

  platform::fs::testing::ScratchDir scratch_;
};

TEST(CodexProbeLocations, HomeFirstThenHomebrewThenUsrLocal) {
  EXPECT_EQ(
      CodexProbeSettings::candidateLocations("/home/kim"),
      (std::vector<std::string>{"/home/kim/.local/bin/codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex"}));
  EXPECT_EQ(CodexProbeSettings::candidateLocations(""),
            (std::vector<std::string>{"/opt/homebrew/bin/codex", "/usr/local/bin/codex"}));
}

TEST_F(CodexProbeTest, TheFirstExecutableCandidateRunsTwiceInOrder) {
  const std::string notExecutable = standIn("plain", "echo wrong", 0644);
  // A directory has execute permission too, so only the regular-file test rules it out.
  std::filesystem::create_directory(scratch_ / "directory");
  const std::string first = standIn("first", R"(case "$1" in --version) echo "codex-cli 1.2.3";; mcp) exit 0;; esac)");
  const std::string second = standIn("second", "echo second");

  const auto found =
      probeCodexInstallation(settings({scratch_ / "missing", notExecutable, scratch_ / "directory", first, second}));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (CodexRuntimeProbeResponse{
                        .executablePath = first, .version = "codex-cli 1.2.3", .kivoMCPAvailable = true}));
  // All scripts share this log, so exactly two lines also show that neither "plain" nor "second"
  // was started.
  EXPECT_EQ(calls(), "--version\nmcp get kivo\n");
  std::string escapedPath;
  // The encoder writes "/" as "\/", so the expected path needs the same escaping.
  for (char c : first) escapedPath += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(support::json::encode(*found),
            R"({"executablePath":")" + escapedPath + R"(","version":"codex-cli 1.2.3","kivoMCPAvailable":true})");
}

TEST_F(CodexProbeTest, NoExecutableAnywhereGivesNothing) {
  // Mode 0600 makes the second candidate a regular file without execute permission.
  EXPECT_FALSE(probeCodexInstallation(settings({scratch_ / "missing", standIn("plain", "", 0600)})));
  EXPECT_EQ(calls(), "");
}

TEST_F(CodexProbeTest, VersionTextAndLookupStatus) {
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    bool mcp;
  };
  const Case cases[] = {
      {"version on standard error only", R"(case "$1" in --version) echo "codex 0.9" >&2;; esac; exit 0)", "codex 0.9",
       true},
      {"surrounding blank lines", R"(case "$1" in --version) printf '\n\n  codex 2.0 \n\n';; esac; exit 0)",
       "codex 2.0", true},
      {"lookup exits 1", R"(case "$1" in --version) echo "codex 3";; mcp) echo "no server kivo" >&2; exit 1;; esac)",
       "codex 3", false},
      {"nothing printed", "exit 0", "", true},
      {"sees only HOME and PATH", R"(case "$1" in --version) tr '\0' ' ' < /proc/$$/environ;; esac)",
       "HOME=" + scratch_ / "home" + " PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", true},
  };
  // Each pass overwrites the same script. In the environment case, /proc shows what the shell was
  // started with, NUL-separated; tr turns the NULs into spaces and the probe trims the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = standIn("codex", c.body);
    const auto found = probeCodexInstallation(settings({tool}));
    ASSERT_TRUE(found);
    // Comparing the optional with a string fails if it is unset, so "nothing printed" must give an
    // empty version, not a missing one.
    EXPECT_EQ(found->version, c.version);
    EXPECT_EQ(found->kivoMCPAvailable, c.mcp);
  }
}

TEST_F(CodexProbeTest, AHangingToolIsCutOffAndCountsAsUnavailable) {
  // With exec, sleep replaces the shell, so the process the runner started is itself the one that
  // hangs.
  CodexProbeSettings s =
      settings({standIn("codex", R"(case "$1" in --version) echo "codex 4";; esac; exec sleep 60)")});
  // The limit applies to each run, so both hanging runs together take about 0.6 seconds.
  s.timeoutSeconds = 0.3;
  const auto found = probeCodexInstallation(s);
  ASSERT_TRUE(found);
  // Standard output is not empty here, so the version comes from it and the time-out sentence is
  // never looked for.
  EXPECT_EQ(found->version, "codex 4");
  EXPECT_FALSE(found->kivoMCPAvailable);

  s.candidates = {standIn("silent", "exec sleep 60")};
  const auto silent = probeCodexInstallation(s);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->version, "") << "the runner's time-out sentence is not a version";
  EXPECT_FALSE(silent->kivoMCPAvailable);
}

TEST_F(CodexProbeTest, PrintingTooMuchKeepsTheFirstCharacters) {
  const auto found = probeCodexInstallation(
      settings({standIn("codex", R"(case "$1" in --version) head -c 1000000 /dev/zero | tr '\0' v;; esac)")}));
  ASSERT_TRUE(found);
  // Of 1,000,000 characters, 4,096 stay and the runner adds its marker, which the probe passes on
  // as part of the version.
  EXPECT_EQ(*found->version, std::string(4096, 'v') + "\n... output truncated ...");
  // A shell case without a matching branch exits with 0, so the lookup counts as successful.
  EXPECT_TRUE(found->kivoMCPAvailable);
}

}  // namespace
}  // namespace ostrel
