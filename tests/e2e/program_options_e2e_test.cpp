// Every program and script of the system as a person meets it: --help and --version alone answer
// on standard output with 0 and an unknown option is named on standard error with 64, whether
// standard input is /dev/null or a terminal; korvane's command groups list their commands; a
// script's --help starts nothing. The helper programs that other programs start still do their
// work when started as their starters start them, and say what they are, with 64, when a person
// starts them from a terminal without arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "HostApp/korvane_commands.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/program_version.h"
#include "tests/e2e/korvane_session.h"

#if !defined(KIVO_ENVELOPE_TOOL) || !defined(KIVO_CODESIGN_TOOL)
#error "KIVO_ENVELOPE_TOOL and KIVO_CODESIGN_TOOL name the built tools (tests/e2e/CMakeLists.txt)"
#endif

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;

// The terminal side of a new pseudo-terminal, as a shell gives it to a program it starts.
platform::fs::UniqueFd terminal(platform::fs::UniqueFd& controller) {
  controller.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return {};
  const char* name = ::ptsname(controller.get());
  if (name == nullptr) return {};
  return platform::fs::UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
}

// Runs `executable` with standard input from /dev/null or from a new terminal.
KorvaneRun runWithInput(const KorvaneSession& session, const std::string& executable,
                        const std::vector<std::string>& arguments, bool fromTerminal) {
  platform::fs::UniqueFd controller;
  const platform::fs::UniqueFd input =
      fromTerminal ? terminal(controller) : platform::fs::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input) {
    ADD_FAILURE() << (fromTerminal ? "no pseudo-terminal" : "no /dev/null");
    return {};
  }
  ProgramStreams streams;
  streams.standardInput = input.get();
  return session.runProgram(executable, arguments, "", streams);
}

// The version line the bundle around `executable` (BUNDLE/Contents/MacOS/NAME) declares in its
// Info.json; the shared version line for a program outside a bundle.
std::string declaredVersionLine(const std::string& name, const std::string& executable) {
  const stdfs::path contents = stdfs::path(executable).parent_path().parent_path();
  if (contents.filename() != "Contents") return platform::process::versionLine(name) + "\n";
  std::ifstream in(contents / "Info.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const support::json::Value info = support::json::parse(text);
  const support::json::Value* shortVersion = info.find("CFBundleShortVersionString");
  const support::json::Value* version = info.find("CFBundleVersion");
  if (shortVersion == nullptr || version == nullptr || shortVersion->asString() == nullptr ||
      version->asString() == nullptr) {
    ADD_FAILURE() << contents << "/Info.json has no version";
    return "";
  }
  return name + " " + *shortVersion->asString() + " (" + *version->asString() + ")\n";
}

// Whether `text` holds a usage line of the program `name` ("usage: name" and its words or nothing).
bool showsUsage(const std::string& text, const std::string& name) {
  const std::string line = "usage: " + name;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    const std::size_t after = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (after == text.size() || text[after] == ' ' || text[after] == '\n')) {
      return true;
    }
  }
  return false;
}

struct Program {
  std::string name;
  std::string executable;
};

std::vector<Program> programs() {
  return {{"korvane", KorvaneSession::korvaneExecutable()},
          {"ostrel", KorvaneSession::ostrelExecutable()},
          {"brannic", KorvaneSession::brannicExecutable()},
          {"marrowly", KorvaneSession::marrowlyExecutable()},
          {"pellory", KorvaneSession::pelloryExecutable()},
          {"kivo-codesign", KIVO_CODESIGN_TOOL},
          {"kivo-envelope", KIVO_ENVELOPE_TOOL}};
}

TEST(EveryProgram, AnswersHelpAndVersionAndNamesAnUnknownOption) {
  KorvaneSession session;
  for (const Program& program : programs()) {
    const std::string version = declaredVersionLine(program.name, program.executable);
    // One version for the whole build: every bundle declares the one every program prints.
    EXPECT_EQ(version, platform::process::versionLine(program.name) + "\n");
    for (const bool fromTerminal : {false, true}) {
      SCOPED_TRACE(program.name + (fromTerminal ? " from a terminal" : " from /dev/null"));
      const KorvaneRun help = runWithInput(session, program.executable, {"--help"}, fromTerminal);
      EXPECT_EQ(help.exitStatus, 0) << help.standardError;
      EXPECT_TRUE(showsUsage(help.standardOutput, program.name)) << help.standardOutput;
      EXPECT_EQ(help.standardError, "");

      const KorvaneRun shown = runWithInput(session, program.executable, {"--version"}, fromTerminal);
      EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
      EXPECT_EQ(shown.standardOutput, version);
      EXPECT_EQ(shown.standardError, "");

      const KorvaneRun unknown = runWithInput(session, program.executable, {"--frobnicate"}, fromTerminal);
      EXPECT_EQ(unknown.exitStatus, 64);
      EXPECT_EQ(unknown.standardOutput, "");
      EXPECT_EQ(unknown.standardError.rfind(program.name + ": unknown option \"--frobnicate\"", 0), 0u)
          << unknown.standardError;
    }
  }
  // The runner service answered and refused without binding its socket or staying behind.
  EXPECT_TRUE(session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());
  EXPECT_TRUE(stdfs::is_empty(session.runtimeDirectory())) << "the runner service left its socket";
}

TEST(EveryProgram, CommandsAnswerTheirOwnHelp) {
  KorvaneSession session;
  struct Case {
    std::string executable;
    std::vector<std::string> arguments;
    std::string usage;
  };
  const Case cases[] = {
      {KorvaneSession::pelloryExecutable(), {"render", "--help"}, "usage: pellory render --out DIR"},
      {KorvaneSession::pelloryExecutable(), {"list", "--help"}, "usage: pellory list\n"},
      {KorvaneSession::korvaneExecutable(), {"runner", "launch", "--help"}, "usage: korvane runner launch"},
      {KIVO_CODESIGN_TOOL, {"verify", "--help"}, "usage: kivo-codesign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const KorvaneRun run = runWithInput(session, c.executable, c.arguments, false);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput.rfind(c.usage, 0), 0u) << run.standardOutput;
    EXPECT_EQ(run.standardError, "");
  }
}

// Every command of every program, and the uninstall script, reads all of its words before it
// does anything: an option it does not take is named as unknown with 64 (not taken for a
// missing value, nor passed over for a missing required option, nor answered with --help), and
// only an option it knows says it needs a value.
TEST(EveryCommand, NamesAnUnknownOptionBeforeAnythingElse) {
  KorvaneSession session;
  const char* source = std::getenv("KIVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KIVO_SOURCE_DIR names the source tree (tests/e2e/CMakeLists.txt)";
  struct Case {
    std::string name;  // the program as it names itself
    std::string executable;
    std::vector<std::string> arguments;
    std::string error;  // what standard error begins with
  };
  const std::string pellory = KorvaneSession::pelloryExecutable();
  const std::string uninstall = std::string(source) + "/cmake/korvane-uninstall";
  const std::string refused = "unknown option \"--frobnicate\"";
  std::vector<Case> cases = {
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"display", "--frobnicate", "x", "BUNDLE"}, refused},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"verify", "--frobnicate"}, refused},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"verify", "--help", "--frobnicate"}, refused},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"--help", "--frobnicate"}, refused},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"--version", "--frobnicate"}, refused},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"verify", "-x", "BUNDLE"}, "unknown option \"-x\""},
      {"kivo-codesign", KIVO_CODESIGN_TOOL, {"verify", "--anchors"}, "--anchors needs a value"},
      {"pellory", pellory, {"render", "--frobnicate"}, refused},
      {"pellory", pellory, {"render", "--out", "/nonexistent", "--frobnicate=x"}, refused},
      {"pellory", pellory, {"list", "--frobnicate"}, refused},
      {"pellory", pellory, {"render", "--out"}, "--out needs a value"},
      {"korvane", KorvaneSession::korvaneExecutable(), {"mutate", "create", "--root"}, "option --root needs a value"},
      {"korvane", KorvaneSession::korvaneExecutable(), {"mutate", "create", "--frobnicate", "--help"}, refused},
      {"korvane", KorvaneSession::korvaneExecutable(), {"service", "--help", "--frobnicate"}, refused},
      {"brannic", KorvaneSession::brannicExecutable(), {"--kivo-desktop-v1", "--frobnicate"}, refused},
      {"marrowly",
       KorvaneSession::marrowlyExecutable(),
       {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--frobnicate"},
       refused},
      // The script from the source tree, run by the shell its first line names (the install makes it executable).
      {"uninstall", "/bin/sh", {uninstall, "--frobnicate"}, refused},
      {"uninstall", "/bin/sh", {uninstall, "--help", "--frobnicate"}, refused},
  };
  for (const char* command : {"make-anchor", "issue", "anchors", "bundle", "profile", "sign", "verify", "display"}) {
    cases.push_back({"kivo-codesign", KIVO_CODESIGN_TOOL, {command, "--frobnicate"}, refused});
  }
  for (const CommandSpec& command : korvaneCommands()) {
    std::vector<std::string> words;
    for (std::size_t start = 0, end; start <= command.name.size(); start = end + 1) {
      end = std::min(command.name.find(' ', start), command.name.size());
      words.push_back(command.name.substr(start, end - start));
    }
    words.push_back("--frobnicate");
    cases.push_back({"korvane", KorvaneSession::korvaneExecutable(), words,
                     refused + " (see korvane " + command.name + " --help)"});
  }
  for (const Case& c : cases) {
    std::string line = c.name;
    for (const std::string& word : c.arguments) line += " " + word;
    SCOPED_TRACE(line);
    const KorvaneRun run = runWithInput(session, c.executable, c.arguments, false);
    EXPECT_EQ(run.exitStatus, 64) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError.rfind(c.name + ": " + c.error, 0), 0u) << run.standardError;
  }
  EXPECT_TRUE(session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty()) << "a command did its work";
}

// A command's --help answers before any work, wherever it stands among the words.
TEST(EveryCommand, AnswersHelpBeforeAnyWork) {
  KorvaneSession session;
  struct Case {
    std::string executable;
    std::vector<std::string> arguments;
    std::string usage;
  };
  const Case cases[] = {
      {KIVO_CODESIGN_TOOL, {"display", "/nonexistent/tool", "--help"}, "usage: kivo-codesign"},
      {KIVO_CODESIGN_TOOL, {"make-anchor", "--help", "--name", "x"}, "usage: kivo-codesign"},
      {KorvaneSession::korvaneExecutable(), {"mutate", "create", "--help"}, "usage: korvane mutate "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const KorvaneRun run = runWithInput(session, c.executable, c.arguments, false);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput.rfind(c.usage, 0), 0u) << run.standardOutput;
    EXPECT_EQ(run.standardError, "");
  }
}

// The groups are the first words of korvane's two-word commands.
TEST(KorvaneGroups, EachGroupListsItsCommands) {
  KorvaneSession session;
  std::map<std::string, std::vector<CommandSpec>> groups;
  for (CommandSpec& command : korvaneCommands()) {
    if (const std::size_t space = command.name.find(' '); space != std::string::npos) {
      groups[command.name.substr(0, space)].push_back(std::move(command));
    }
  }
  ASSERT_TRUE(groups.count("service") == 1 && groups.count("runner") == 1);
  for (const auto& [group, members] : groups) {
    SCOPED_TRACE(group);
    const KorvaneRun help = session.run({group, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << help.standardError;
    EXPECT_EQ(help.standardOutput.rfind("usage: korvane [--json] " + group + " <command>", 0), 0u)
        << help.standardOutput;
    for (const CommandSpec& member : members) {
      const std::size_t line = help.standardOutput.find("\n  " + member.name + " ");
      ASSERT_NE(line, std::string::npos) << member.name << " is not listed:\n" << help.standardOutput;
      const std::size_t end = help.standardOutput.find('\n', line + 1);
      EXPECT_NE(help.standardOutput.substr(line, end - line).find(member.summary), std::string::npos)
          << help.standardOutput;
    }
    EXPECT_EQ(help.standardError, "");

    const KorvaneRun bare = session.run({group});
    EXPECT_EQ(bare.exitStatus, 64);
    EXPECT_EQ(bare.standardError, "korvane: no " + group + " command given (see korvane " + group + " --help)\n");
  }

  const KorvaneRun json = session.run({"--json", "--version"});
  EXPECT_EQ(json.exitStatus, 0) << json.standardError;
  const support::json::Value answer = json.json();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"program", "korvane"},
           {"version", std::string(platform::process::shortVersion())},
           {"bundleVersion", std::string(platform::process::bundleVersion())}}) {
    const support::json::Value* field = answer.find(key);
    ASSERT_NE(field, nullptr) << key;
    ASSERT_NE(field->asString(), nullptr) << key;
    EXPECT_EQ(*field->asString(), value);
  }
}

// Started as their starters start them, the helper programs do their work, whatever a person's
// words would have been answered with.
TEST(HelperPrograms, StartedAsTheirStartersStartThemTheyWork) {
  KorvaneSession session;
  // The browser's origin and parent window: the host relays, and finds no message to relay.
  const KorvaneRun marrowly =
      runWithInput(session, KorvaneSession::marrowlyExecutable(),
                   {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0"}, false);
  const std::string answer = R"({"ok":false,"error":"stdin_read_failed"})";
  EXPECT_EQ(marrowly.exitStatus, 1);
  EXPECT_EQ(marrowly.standardOutput, std::string(1, static_cast<char>(answer.size())) + std::string(3, '\0') + answer);
  EXPECT_EQ(marrowly.standardError, "");
  // No argument: invocation mode, which reads no invocation from /dev/null and says nothing.
  const KorvaneRun invocation = runWithInput(session, KorvaneSession::brannicExecutable(), {}, false);
  EXPECT_EQ(invocation.exitStatus, 64);
  EXPECT_EQ(invocation.standardOutput, "");
  EXPECT_EQ(invocation.standardError, "");
  // Desktop mode, refused for a parent that is not the signed host application, without a word.
  const KorvaneRun desktop = runWithInput(session, KorvaneSession::brannicExecutable(), {"--kivo-desktop-v1"}, false);
  EXPECT_EQ(desktop.exitStatus, 77);
  EXPECT_EQ(desktop.standardOutput, "");
  EXPECT_EQ(desktop.standardError, "");
}

TEST(HelperPrograms, StartedFromATerminalTheySayWhatTheyAreAndEndAtOnce) {
  KorvaneSession session;
  struct Helper {
    std::string executable;
    std::string name;
    std::vector<std::string> arguments;  // what its starter gives
    std::string howStarted;              // a piece of the line
  };
  const Helper helpers[] = {
      {KorvaneSession::brannicExecutable(), "brannic", {}, "korvane runner launch"},
      {KorvaneSession::brannicExecutable(), "brannic", {"--kivo-desktop-v1"}, "korvane runner launch"},
      {KorvaneSession::ostrelExecutable(), "ostrel", {}, "korvane-ostrel.socket"},
      {KorvaneSession::marrowlyExecutable(), "marrowly", {}, "the browser starts it"},
      {KorvaneSession::marrowlyExecutable(),
       "marrowly",
       {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
       "the browser starts it"},
  };
  for (const Helper& helper : helpers) {
    SCOPED_TRACE(helper.name + (helper.arguments.empty() ? "" : " " + helper.arguments.front()));
    const KorvaneRun run = runWithInput(session, helper.executable, helper.arguments, true);
    EXPECT_EQ(run.exitStatus, 64) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError.rfind(helper.name + ": ", 0), 0u) << run.standardError;
    EXPECT_EQ(run.standardError.find('\n'), run.standardError.size() - 1) << run.standardError;
    EXPECT_NE(run.standardError.find(helper.howStarted), std::string::npos) << run.standardError;
  }
  EXPECT_TRUE(session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());
}

// The scripts run from a copy of scripts/ in a scratch clone, with stand-ins ahead on PATH for
// every builder, installer and package tool they call: a --help that started any work would
// call one, or leave something in the clone beside scripts/.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("KIVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "KIVO_SOURCE_DIR names the source tree (tests/e2e/CMakeLists.txt)";
    stdfs::create_directories(clone() + "/scripts");
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(std::string(source) + "/scripts")) {
      if (!entry.is_regular_file() || (entry.status().permissions() & stdfs::perms::owner_exec) == stdfs::perms::none) {
        continue;
      }
      scripts_.insert(entry.path().filename().string());
      const std::string copy = clone() + "/scripts/" + entry.path().filename().string();
      stdfs::copy_file(entry.path(), copy);
      ::chmod(copy.c_str(), 0755);
    }
    ASSERT_FALSE(scripts_.empty());
    stdfs::create_directories(standIns());
    for (const char* tool : {"cmake", "ctest", "ninja", "g++", "clang", "clang++", "apt-get", "apt-cache", "dpkg-query",
                             "dpkg-deb", "sudo", "cpio", "gzip", "depmod", "qemu-system-x86_64", "nproc", "mktemp"}) {
      const std::string path = standIns() + "/" + tool;
      std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >>'" << calls() << "'\nexit 1\n";
      ::chmod(path.c_str(), 0755);
    }
  }

  std::string clone() const { return session_.root() + "/clone"; }
  std::string standIns() const { return session_.root() + "/stand-ins"; }
  std::string calls() const { return session_.root() + "/calls"; }

  // The script run as a person runs it from the clone's root, without HOME.
  KorvaneRun runScript(const std::string& name, const std::vector<std::string>& arguments) const {
    ProgramStreams streams;
    const platform::fs::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    streams.standardInput = null.get();
    streams.environment =
        std::vector<std::string>{"PATH=" + standIns() + ":/usr/bin:/bin", "TMPDIR=" + session_.root()};
    return session_.runProgram(clone() + "/scripts/" + name, arguments, "", streams);
  }

  KorvaneSession session_;
  std::set<std::string> scripts_;
};

TEST_F(ScriptsTest, HelpShowsTheUsageAndAnArgumentNotTakenIsRefusedBeforeAnyWork) {
  // How many words each script takes; scripts/test hands all of its own to ctest.
  const std::map<std::string, int> positionals{{"build-guest", 1},  {"build-desktop-guest", 1},
                                               {"demo", 0},         {"fuzz", 1},
                                               {"install-deps", 0}, {"install-guest-assets", 2}};
  for (const std::string& script : scripts_) {
    SCOPED_TRACE(script);
    for (const char* help : {"--help", "-h"}) {
      const KorvaneRun run = runScript(script, {help});
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_EQ(run.standardOutput.rfind("usage: scripts/" + script, 0), 0u) << run.standardOutput;
      EXPECT_EQ(run.standardError, "");
    }
    if (script == "test") continue;
    const auto taken = positionals.find(script);
    ASSERT_NE(taken, positionals.end()) << "a script this test does not know: say what it takes";

    const KorvaneRun option = runScript(script, {"--frobnicate"});
    EXPECT_EQ(option.exitStatus, 64);
    EXPECT_EQ(option.standardOutput, "");
    EXPECT_EQ(option.standardError.rfind(script + ": unknown option \"--frobnicate\"", 0), 0u) << option.standardError;

    const KorvaneRun surplus = runScript(script, std::vector<std::string>(taken->second + 1, "1"));
    EXPECT_EQ(surplus.exitStatus, 64);
    EXPECT_EQ(surplus.standardOutput, "");
    EXPECT_EQ(surplus.standardError.rfind(script + ": unexpected argument \"1\"", 0), 0u) << surplus.standardError;

    const KorvaneRun helpAndMore = runScript(script, {"--help", "--frobnicate"});
    EXPECT_EQ(helpAndMore.exitStatus, 64);
    EXPECT_EQ(helpAndMore.standardOutput, "");
  }
  for (const char* seconds : {"0", "ten", "5s"}) {
    const KorvaneRun run = runScript("fuzz", {seconds});
    EXPECT_EQ(run.exitStatus, 64) << seconds;
    EXPECT_NE(run.standardError.find("SECONDS is a whole number above 0"), std::string::npos) << run.standardError;
  }

  EXPECT_FALSE(stdfs::exists(calls())) << "a script called a tool:\n" << std::ifstream(calls()).rdbuf();
  std::set<std::string> left;
  for (const stdfs::directory_entry& entry : stdfs::recursive_directory_iterator(clone())) {
    left.insert(stdfs::relative(entry.path(), clone()).string());
  }
  std::set<std::string> expected{"scripts"};
  for (const std::string& script : scripts_) expected.insert("scripts/" + script);
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace korvane::testing
