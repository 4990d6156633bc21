// The stand-in's own command line, as a person and a script meet it: the exit statuses, the
// option forms, the help texts, and the first line each command prints.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/fs/unique_fd.h"
#include "Support/uuid/uuid.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;

// Runs the built korvane through KorvaneSession and judges it by what a caller can see: exit
// status, both output streams and the files left in the workspace. The fixture prepares operator
// storage and one known file, exists.txt, before a test sends its commands. Tables pair command
// words with a status and the opening text of the answer, because identifiers in the reports
// differ from run to run. The tests expect 64 for a usage error, 2 for work refused or not done,
// and 1 when the report itself cannot be written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Without a newline, find gives npos and substr returns the whole text, so one unfinished line and
// empty text both work. The newline itself is left out.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(KorvaneCommandLine, HelpListsTheCommandsAndUnknownCommandsAreUsageErrors) {
  KorvaneSession session;
  const KorvaneRun help = session.run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.standardOutput.find("usage: korvane"), std::string::npos);

  // Both streams are compared whole here, so an extra line, or a message sent to standard output,
  // fails the test.
  const KorvaneRun unknown = session.run({"frobnicate"});
  EXPECT_EQ(unknown.exitStatus, 64);
  EXPECT_EQ(unknown.standardError, "korvane: unknown command \"frobnicate\" (see korvane --help)\n");
  EXPECT_EQ(unknown.standardOutput, "");

  // With --json the same mistake keeps status 64, but the message moves into an "error" key and
  // loses its "korvane: " prefix.
  const KorvaneRun json = session.run({"--json", "frobnicate"});
  EXPECT_EQ(json.exitStatus, 64);
  const support::json::Value answer = json.json();
  const support::json::Value* error = answer.find("error");
  // This has to be an ASSERT: the next line dereferences error, and an EXPECT would go on with a
  // null pointer.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error->asString(), "unknown command \"frobnicate\" (see korvane --help)");
}

// A session with its operator storage set up and a file in the workspace.
class KorvaneCommandLineTable : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest leave out the test body, so no test runs against a
  // session without storage. The temporary ofstream is closed at the end of its statement, which
  // puts exists.txt on disk before the first command of a test.
  void SetUp() override {
    ASSERT_EQ(session_.run({"storage", "setup"}).exitStatus, 0);
    std::ofstream(ws() + "/exists.txt") << "here\n";
  }
  std::string ws() const { return session_.workspace(); }

  // GoogleTest constructs a new fixture object for each test, so files made by one test are not in
  // the session of the next.
  KorvaneSession session_;
};

TEST_F(KorvaneCommandLineTable, EachCommandLineEndsInItsStatusAndFirstLine) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string first;  // the first line of standard output, or of standard error when it is empty
  };
  // The rows run in order in one session, and what a row creates stays for the rows after it. A
  // row that expects a successful create therefore needs a path of its own; exists.txt is reused
  // on purpose to meet a target that is already there.
  const Case cases[] = {
      {"version", {"--version"}, 0, "korvane 1.0 (1)"},
      {"version after a command", {"service", "ping", "--version"}, 0, "korvane 1.0 (1)"},
      {"short help",
       {"mutate", "-h"},
       0,
       "usage: korvane mutate <create|replace|append|copy|mkdir> --root DIR --path PATH [options]"},
      {"help in the common format",
       {"journal", "write", "--help"},
       0,
       "usage: korvane journal write --plan PLANID --file JOURNAL.json"},
      {"created", {"mutate", "create", "--root", ws(), "--path", "new.txt", "--content", "x"}, 0, "requestID: "},
      {"the target exists: the service's report",
       {"mutate", "create", "--root", ws(), "--path", "exists.txt", "--content", "x"},
       2,
       "requestID: "},
      {"the file to replace is missing: found first, same status",
       {"mutate", "replace", "--root", ws(), "--path", "absent.txt", "--content", "x"},
       2,
       "korvane: the file \"absent.txt\" does not exist in the workspace"},
      {"--name=value and a value that reads as an option",
       {"mutate", "create", "--root=" + ws(), "--path=dash.txt", "--content", "--help"},
       0,
       "requestID: "},
      {"a value given as --name=-x",
       {"mutate", "create", "--root", ws(), "--path", "dash2.txt", "--content=-x"},
       0,
       "requestID: "},
      {"-- ends the options",
       {"mutate", "--root", ws(), "--path", "after.txt", "--content", "y", "--", "create"},
       0,
       "requestID: "},
      {"a leading ./ is dropped",
       {"mutate", "create", "--root", ws(), "--path", "./dot.txt", "--content", "z"},
       0,
       "requestID: "},
      {"a/../x is refused for what it is",
       {"mutate", "create", "--root", ws(), "--path", "a/../x", "--content", "x"},
       2,
       "korvane: the path \"a/../x\" has a \"..\" component; the runner service takes none (name the entry directly)"},
      {"../x leaves the root",
       {"mutate", "create", "--root", ws(), "--path", "../x", "--content", "x"},
       2,
       "korvane: the path \"../x\" lies outside the workspace root"},
      {"usage error", {"mutate", "create", "--root", ws()}, 64, "korvane: option --path is required"},
      {"unknown option",
       {"service", "ping", "--loud"},
       64,
       "korvane: unknown option \"--loud\" (see korvane service ping --help)"},
      {"a catalog command that exits 0",
       {"runner", "launch", "--workspace", ws(), "--command", "filesystem.list"},
       0,
       "planID: "},
      {"a catalog command the runner host would refuse: found first, its status",
       {"runner", "launch", "--workspace", ws(), "--command", "filesystem.list", "--arg", "-R"},
       2,
       "korvane: the runner host would refuse filesystem.list: "},
      {"a missing workspace for mutate: found first, the service's status",
       {"mutate", "create", "--root", ws() + "/absent", "--path", "a.txt", "--content", "x"},
       2,
       "korvane: the workspace \"" + ws() + "/absent\" does not exist"},
      {"a missing workspace for runner launch: the same status",
       {"runner", "launch", "--workspace", ws() + "/absent", "--command", "filesystem.list"},
       2,
       "korvane: the workspace \"" + ws() + "/absent\" does not exist"},
      {"a workspace that is a file",
       {"runner", "launch", "--workspace", ws() + "/exists.txt", "--command", "filesystem.list"},
       2,
       "korvane: the workspace \"" + ws() + "/exists.txt\" is not a directory"},
      {"a missing source for the guest: found first",
       {"runner", "launch", "--workspace", ws(), "--linux-source", "absent.sh"},
       2,
       "korvane: the source \"absent.sh\" cannot be approved: "},
      {"--help after a command's flag", {"runner", "launch", "--desktop", "--help"}, 0, "usage: korvane runner launch"},
      {"--json after a command's flag: the usage error in JSON",
       {"runner", "launch", "--desktop", "--internet", "--json", "--bogus"},
       64,
       "{\"error\":\"unknown option \\\"--bogus\\\" (see korvane runner launch --help)\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KorvaneRun run = session_.run(c.words);
    EXPECT_EQ(run.exitStatus, c.status) << run.standardOutput << run.standardError;
    // Standard error counts only when standard output is empty. A command that reports on standard
    // output and also writes progress to standard error is judged by its report.
    const std::string shown = firstLine(run.standardOutput.empty() ? run.standardError : run.standardOutput);
    // Only the expected opening is compared: for "requestID: " that is the first 11 characters,
    // whatever identifier follows. A shown line shorter than that gives a shorter substring and
    // fails.
    EXPECT_EQ(shown.substr(0, c.first.size()), c.first) << run.standardOutput << run.standardError;
    // The form of a report is checked only where a report is expected. Usage errors, empty output,
    // help ("usage: ") and the version line ("korvane ") are left out; rfind with position 0 is a
    // starts-with test. The "created" row passes this filter, the "--version" row does not.
    if (c.status != 64 && !run.standardOutput.empty() && shown.rfind("usage: ", 0) != 0 &&
        shown.rfind("korvane ", 0) != 0) {
      // A report: one "key: value" per line, whatever the values hold.
      std::size_t start = 0;
      // For "a: 1\nb: 2\n" the newlines are at 4 and 9, so start goes 0, 5, 10 and the search from
      // 10 ends the loop. An empty line within a report would fail, having no ": ", so a value
      // with line breaks cannot be printed raw.
      for (std::size_t end; (end = run.standardOutput.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.standardOutput.substr(start, end - start);
        EXPECT_NE(line.find(": "), std::string::npos) << "not a key: value line: " << line;
      }
    }
  }
  // The create aimed at exists.txt was refused with 2; the old text shows that it also left the
  // file alone.
  EXPECT_EQ(readFile(ws() + "/exists.txt"), "here\n");
  // The six characters "--help" in the file show that the word after --content was taken as its
  // value and did not turn the command into a help request.
  EXPECT_EQ(readFile(ws() + "/dash.txt"), "--help");
  EXPECT_EQ(readFile(ws() + "/dash2.txt"), "-x");
  // Here the command word "create" came after "--", so the file shows that it was still recognised
  // there.
  EXPECT_EQ(readFile(ws() + "/after.txt"), "y");
  EXPECT_EQ(readFile(ws() + "/dot.txt"), "z");
  // Resolved by its spelling, a/../x would have become x in the workspace. Its absence shows the
  // refusal came before any write.
  EXPECT_FALSE(stdfs::exists(ws() + "/x"));
}

TEST_F(KorvaneCommandLineTable, RunnerLaunchHelpListsTheCatalogAndSaysWhatEachTakes) {
  const KorvaneRun help = session_.run({"runner", "launch", "--help"});
  ASSERT_EQ(help.exitStatus, 0);
  // The pieces include the indent, the column padding and the newline, so a change to the width of
  // the name column has to be made here too.
  for (const char* line : {"  git.status            no --arg (its fixed arguments are filled in)\n",
                           "  cli.which             1 to 8 tool names, each as --arg NAME\n",
                           "  linux.run.v1          use --linux-source\n"}) {
    EXPECT_NE(help.standardOutput.find(line), std::string::npos) << help.standardOutput;
  }
}

TEST_F(KorvaneCommandLineTable, ARefusedCatalogCommandSaysWhichArgumentsItAccepts) {
  const KorvaneRun run =
      session_.run({"runner", "launch", "--workspace", ws(), "--command", "filesystem.list", "--arg", "x"});
  EXPECT_EQ(run.exitStatus, 2);
  // Only the hint in parentheses is matched, up to the newline that ends it; the refusal text
  // before it is free to change without breaking this test.
  EXPECT_NE(run.standardError.find("(filesystem.list accepts no --arg (its fixed arguments are filled in))\n"),
            std::string::npos)
      << run.standardError;
  // git.push is the contrasting case: it does take arguments, but a lone "x" is not what it
  // accepts, so the hint spells out the whole sequence.
  const KorvaneRun push =
      session_.run({"runner", "launch", "--workspace", ws(), "--command", "git.push", "--arg", "x"});
  EXPECT_NE(push.standardError.find("(git.push accepts --arg push --arg REMOTE --arg HEAD)\n"), std::string::npos)
      << push.standardError;
}

TEST_F(KorvaneCommandLineTable, DesktopHelpDocumentsTheRequestLinesWithAnExample) {
  const KorvaneRun help = session_.run({"runner", "launch", "--desktop", "--help"});
  ASSERT_EQ(help.exitStatus, 0) << help.standardError;
  // Each piece is searched for separately, so their order in the help is not tested. The last is a
  // complete request line, kept as a raw string so that it reads just as the help prints it.
  for (const char* piece :
       {"A request line is one JSON object.", "\"action\" is status, start, stop, frame, click",
        R"({"sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","frameID":1,"action":"click","x":0.5,"y":0.5})"}) {
    EXPECT_NE(help.standardOutput.find(piece), std::string::npos) << piece;
  }
}

// A report that cannot be written is no report: the effect happened, but status 1 says the
// caller did not learn of it.
TEST_F(KorvaneCommandLineTable, OutputToAFullDeviceIsAFailure) {
  // On Linux /dev/full opens normally and fails each write with ENOSPC, so the failure appears
  // when korvane writes its output and not when the stream is set up.
  const platform::fs::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  ProgramStreams streams;
  // streams holds the bare descriptor number, so full must stay open until the last run below.
  streams.standardOutput = full.get();
  // The fourth row would end in 2 with a working standard output, since exists.txt is already
  // there; losing the report turns that into 1. The last row writes only to standard error and
  // keeps its 64.
  const std::vector<std::pair<std::vector<std::string>, int>> cases{
      {{"--version"}, 1},
      {{"--help"}, 1},
      {{"mutate", "create", "--root", ws(), "--path", "full.txt", "--content", "x"}, 1},
      {{"--json", "mutate", "create", "--root", ws(), "--path", "exists.txt", "--content", "x"}, 1},
      // Nothing for standard output: nothing lost, the status stays.
      {{"frobnicate"}, 64},
  };
  for (const auto& [words, status] : cases) {
    SCOPED_TRACE(words.back());
    const KorvaneRun run = session_.runProgram(KorvaneSession::korvaneExecutable(), words, "", streams);
    EXPECT_EQ(run.exitStatus, status) << run.standardError;
    if (status == 1) {
      EXPECT_NE(run.standardError.find("korvane: cannot write standard output: No space left on device\n"),
                std::string::npos)
          << run.standardError;
    }
  }
  // The file was written although the command ended in 1. A caller that sees 1 therefore cannot
  // take it that nothing happened, and a plain retry may meet an existing target.
  EXPECT_EQ(readFile(ws() + "/full.txt"), "x");
}

// The panic lock is korvane's own refusal of what the runner programs would otherwise do.
TEST_F(KorvaneCommandLineTable, ThePanicLockRefusesWithTheNotDoneStatus) {
  // The lock has to be in place before the loop, and nothing in this test releases it, so both
  // commands meet it.
  ASSERT_EQ(session_.run({"panic", "lock"}).exitStatus, 0);
  // One command goes through mutate and one through runner launch, because the lock must hold on
  // both routes.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"mutate", "create", "--root", ws(), "--path", "p.txt", "--content", "x"},
        std::vector<std::string>{"runner", "launch", "--workspace", ws(), "--command", "filesystem.list"}}) {
    SCOPED_TRACE(words.front());
    const KorvaneRun run = session_.run(words);
    EXPECT_EQ(run.exitStatus, 2) << run.standardError;
    EXPECT_EQ(run.standardError.rfind("korvane: automation is panic-locked", 0), 0u) << run.standardError;
  }
  // The refusal has to come before the effect: a file here would mean the lock was looked at too
  // late.
  EXPECT_FALSE(stdfs::exists(ws() + "/p.txt"));
}

TEST_F(KorvaneCommandLineTable, GitStatusRunsInAGitWorkspaceWithItsFixedArguments) {
  // The single quotes keep a path with spaces in one piece for the shell. When git is absent or
  // init fails, the test is skipped, because that says nothing about korvane.
  if (std::system(("git -C '" + ws() + "' init -q").c_str()) != 0) GTEST_SKIP() << "git cannot make a repository here";
  const KorvaneRun run = session_.run({"--json", "runner", "launch", "--workspace", ws(), "--command", "git.status"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  const support::json::Value answer = run.json();
  const std::string* out = answer.find("stdout")->asString();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->rfind("## ", 0), 0u) << *out;
  EXPECT_NE(out->find("?? exists.txt"), std::string::npos) << *out;
  // Waiting is shown on standard error; standard output holds the result alone.
  EXPECT_EQ(run.standardError, "korvane: starting the runner host\nkorvane: the runner host's result is in\n");
  // The first newline must also be the last character: "{}\n" has it at 2, which is 3 - 1.
  // Progress text mixed into standard output would break a script that parses it.
  EXPECT_EQ(run.standardOutput.find('\n'), run.standardOutput.size() - 1);
}

TEST_F(KorvaneCommandLineTable, APlanCancellationWithoutALeaseShowsNoLeaseIdentifier) {
  // A freshly drawn identifier belongs to no plan of this session, so there is no lease for the
  // cancellation to name.
  const std::string plan = support::Uuid::random().string();
  const KorvaneRun run =
      session_.run({"--json", "plan", "cancel", "--plan", plan, "--cancellation", support::Uuid::random().string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const support::json::Value answer = run.json();
  EXPECT_EQ(*answer.find("planID")->asString(), plan);
  // The key must be missing altogether; a "leaseID" holding an empty string would fail here.
  EXPECT_EQ(answer.find("leaseID"), nullptr) << run.standardOutput;
}

}  // namespace
}  // namespace korvane::testing
