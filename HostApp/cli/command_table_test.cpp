/*
 * Checks how a command line is turned into output, an error line and an exit status, and what
 * happens when the output cannot be written. Apart from the first test, which drives
 * writeProgramOutput with real streams, the tests build a small command table whose commands are
 * lambdas and pass words to runCommandLine. The lambdas read their arguments as real commands do
 * and record or report what they got, so the expected text shows which word went to which option.
 * Most expectations stand in case tables, and the exact messages in them also tell which stage
 * refused the line.
 */
#include "HostApp/cli/command_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/process/program_version.h"

namespace korvane {
namespace {

// What a stream opened on memory received.
class MemoryStream {
 public:
  // The stream keeps the addresses of buffer_ and size_ and updates both when it is flushed or
  // closed. That is why the class cannot be copied, and why the two members are declared before
  // file_, so they are initialised before the stream is opened on them.
  MemoryStream() : file_(::open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    // Closing comes first because it may still write to the buffer; the buffer belongs to the
    // caller of open_memstream and has to be freed after that.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() const { return file_; }
  std::string text() {
    // Without the flush, buffer_ and size_ need not show what was written last.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

TEST(WriteProgramOutput, AReportThatCannotBeWrittenIsAFailure) {
  struct Case {
    const char* name;
    ProgramOutput out;
    int status;
    std::string error;
  };
  // The first two cases lose a report, so their statuses 0 and 2 both turn into 1, and an error
  // text already present stays ahead of the new line. The third has no bytes to write: fwrite
  // returns the 0 it was asked for, the flush has nothing to send, and status 64 survives.
  const Case cases[] = {
      {"a committed report to a full device",
       {0, "requestID: x\n", ""},
       1,
       "korvane: cannot write standard output: No space left on device\n"},
      {"a refusal keeps its message and becomes a failure",
       {2, "outcome: rejected\n", "korvane: refused\n"},
       1,
       "korvane: refused\nkorvane: cannot write standard output: No space left on device\n"},
      {"nothing to write: nothing lost", {64, "", "korvane: usage\n"}, 64, "korvane: usage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening /dev/full succeeds and writing to it fails with ENOSPC. The stream is buffered, so a
    // short text may fail only at the flush, which writeProgramOutput has to check as well.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    MemoryStream error;
    // This call closes `full`, so the test must not close it again; the same goes for `sink`
    // below.
    EXPECT_EQ(writeProgramOutput(c.out, full, error.file()), c.status);
    EXPECT_EQ(error.text(), c.error);
  }

  // The counterpart: a write that succeeds leaves the status at 2 and adds no error line.
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  MemoryStream error;
  EXPECT_EQ(writeProgramOutput({2, "outcome: rejected\n", ""}, sink, error.file()), 2);
  EXPECT_EQ(error.text(), "");
}

// The value-less flags of the commands stand as flags, so the global flags after them are seen.
TEST(RunCommandLine, GlobalFlagsWorkAfterEveryCommandsFlags) {
  // Filled by the command through a reference, so it shows what the command really read and not
  // only what it printed.
  std::vector<std::string> seen;
  const auto record = [&seen](Arguments& args) {
    for (const char* flag : {"desktop", "internet", "no-send"}) {
      if (args.flag(flag)) seen.push_back(flag);
    }
    if (auto value = args.option("content")) seen.push_back("content=" + *value);
    args.finish();
    Report report;
    report.add("ok", "yes");
    return report;
  };
  const std::vector<CommandSpec> commands{
      {"runner launch",
       "Runs",
       "korvane runner launch [--desktop]",
       record,
       {{"desktop", OptionKind::flag}, {"internet", OptionKind::flag}, {"no-send", OptionKind::flag}, {"content"}}}};
  for (const char* flag : {"--desktop", "--internet", "--no-send"}) {
    SCOPED_TRACE(flag);
    // A declared flag makes the scan for global flags move on by one word, so it still meets
    // "--help". If the flag were taken for a value option, the scan would move by two and "--help"
    // would be lost as its value.
    const ProgramOutput help = runCommandLine(commands, {"runner", "launch", flag, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.standardOutput.rfind("usage: korvane runner launch", 0), 0u) << help.standardOutput;
    const ProgramOutput json = runCommandLine(commands, {"runner", "launch", flag, "--json"});
    EXPECT_EQ(json.exitStatus, 0) << json.standardError;
    EXPECT_EQ(json.standardOutput, "{\"ok\":\"yes\"}\n");
  }
  // An option that takes a value still takes "--help" as that value.
  seen.clear();
  // Here the scan skips "--content" together with the word after it, so no help is printed and the
  // command runs with "--help" as its content.
  const ProgramOutput value = runCommandLine(commands, {"runner", "launch", "--content", "--help"});
  EXPECT_EQ(value.exitStatus, 0) << value.standardError;
  EXPECT_EQ(seen, std::vector<std::string>{"content=--help"});
}

// The declarations decide which word is whose: a flag never takes the next word, a value
// option always does (even one that reads like an option), whatever order the command reads them in.
TEST(RunCommandLine, WordsAreReadByTheCommandsDeclarations) {
  // Reads the flag before the value option on purpose: in "--content --no-send write", a flag()
  // that searched the raw words would find "--no-send", although it is the value of "--content".
  const auto read = [](Arguments& args) {
    Report report;
    report.add("send", args.flag("no-send") ? "no" : "yes");
    report.add("content", args.option("content").value_or("-"));
    report.add("operation", args.optionalPositional().value_or("-"));
    args.finish();
    return report;
  };
  const std::vector<CommandSpec> commands{{"mutate",
                                           "Mutates",
                                           "korvane mutate [--content C] [--no-send] OPERATION",
                                           read,
                                           {{"content"}, {"no-send", OptionKind::flag}}}};
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string output;
  };
  // In the second case the constructor has already tied "--no-send" to "--content", so the flag
  // reads as absent and "write" is the operand. In the third, "--" turns "--no-send" into an
  // operand. "--content" followed by nothing or by "--" has no value, and option() refuses it. A
  // refused line leaves standard output empty because "--json" was not given.
  const Case cases[] = {
      {{"--no-send", "write"}, 0, "send: no\ncontent: -\noperation: write\n"},
      {{"--content", "--no-send", "write"}, 0, "send: yes\ncontent: --no-send\noperation: write\n"},
      {{"--content=x", "--", "--no-send"}, 0, "send: yes\ncontent: x\noperation: --no-send\n"},
      {{"--no-send=write"}, kExitUsage, ""},
      {{"--content"}, kExitUsage, ""},
      {{"--content", "--"}, kExitUsage, ""},
      {{"--other", "write"}, kExitUsage, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"mutate"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(words.back());
    const ProgramOutput out = runCommandLine(commands, words);
    EXPECT_EQ(out.exitStatus, c.status) << out.standardError;
    EXPECT_EQ(out.standardOutput, c.output);
  }
  // The two messages come from different stages. This one is thrown by flag() while the command
  // runs and is printed as it stands; the next is thrown while the words are read, where
  // runCommandLine adds the hint about the command's help.
  EXPECT_EQ(runCommandLine(commands, {"mutate", "--no-send=write"}).standardError,
            "korvane: option --no-send takes no value\n");
  EXPECT_EQ(runCommandLine(commands, {"mutate", "--other", "write"}).standardError,
            "korvane: unknown option \"--other\" (see korvane mutate --help)\n");

  // A command that reads an option it never declared is a fault of the program, not of the line.
  const std::vector<CommandSpec> undeclared{{"mutate", "Mutates", "korvane mutate", read, {{"content"}}}};
  // The same lambda asks for "no-send", which this table leaves out, so findOption throws
  // std::logic_error. The line itself is correct, hence kExitFailure, 1, and not 64.
  const ProgramOutput fault = runCommandLine(undeclared, {"mutate"});
  EXPECT_EQ(fault.exitStatus, kExitFailure);
  EXPECT_NE(fault.standardError.find("--no-send"), std::string::npos) << fault.standardError;
}

// The words are read before anything else: an option the command does not take is named as
// unknown with the usage status, before --help is answered, before a required option is missed
// and before a value is looked for; only a known option says it needs a value.
TEST(RunCommandLine, AnUnknownOptionIsNamedBeforeAnythingElse) {
  bool ran = false;
  const auto create = [&ran](Arguments& args) {
    // Set before the first option is read, so it tells whether the command was entered even when
    // required() then throws.
    ran = true;
    const std::string root = args.required("root");
    args.finish();
    Report report;
    report.add("root", root);
    return report;
  };
  const std::vector<CommandSpec> commands{{"mutate create",
                                           "Creates",
                                           "korvane mutate create --root DIR [--dry-run]",
                                           create,
                                           {{"root"}, {"dry-run", OptionKind::flag}}}};
  const std::string refused = "korvane: unknown option \"--frobnicate\" (see korvane mutate create --help)\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string error;
  };
  // "--frobnicate --help" is refused because an undeclared option takes the next word, so "--help"
  // is never seen as a global flag. In "--help --frobnicate" the help flag is seen, but the words
  // are checked before help is answered. The joined form is named without its "=x". "--root" alone
  // and the empty line pass that check and fail only inside the command.
  const Case cases[] = {
      {{"--frobnicate"}, kExitUsage, refused},
      {{"--frobnicate", "x"}, kExitUsage, refused},
      {{"--root", "w", "--frobnicate=x"}, kExitUsage, refused},
      {{"--frobnicate", "--help"}, kExitUsage, refused},
      {{"--help", "--frobnicate"}, kExitUsage, refused},
      {{"--dry-run", "--frobnicate"}, kExitUsage, refused},
      {{"-x"}, kExitUsage, "korvane: unknown option \"-x\" (see korvane mutate create --help)\n"},
      {{"--root"}, kExitUsage, "korvane: option --root needs a value\n"},
      {{}, kExitUsage, "korvane: option --root is required\n"},
      {{"--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"mutate", "create"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // front() on an empty vector is undefined, and one case has no words.
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.front());
    // Reset for each case, or one run of the command would count for the cases after it.
    ran = false;
    const ProgramOutput out = runCommandLine(commands, words);
    EXPECT_EQ(out.exitStatus, c.status);
    EXPECT_EQ(out.standardError, c.error);
    // Among the expected errors only the two that come from required() mention "--root", and both
    // need the command to have started. The refusals and the help answer must leave `ran` false.
    EXPECT_EQ(ran, c.error.find("--root") != std::string::npos) << "the command ran only to read its options";
  }
}

// The first word of two-word commands names a group: its --help lists its commands, and a word
// that is no command of it, or an option where a command belongs, is named for what it is.
TEST(RunCommandLine, GroupsListTheirCommandsAndUnknownWordsAreNamedForWhatTheyAre) {
  const auto run = [](Arguments& args) {
    args.finish();
    return Report();
  };
  // "servicing" begins with the same letters as "service" but has no space after them, so it must
  // not be listed in the group; "mutate" is a command of one word and forms no group.
  const std::vector<CommandSpec> commands{{"service ping", "Pings", "korvane service ping", run},
                                          {"service stop", "Stops the service", "korvane service stop", run},
                                          {"mutate", "Mutates", "korvane mutate", run},
                                          {"servicing", "Not of the group", "korvane servicing", run}};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string output;
    std::string error;
  };
  const std::string version = platform::process::versionLine("korvane") + "\n";
  // Names are padded to the longest in the list plus two spaces. Both names here have 12
  // characters, so exactly two spaces stand before each summary.
  const std::string serviceHelp =
      "usage: korvane [--json] service <command> [options] [--] [arguments]\n"
      "       korvane service <command> --help | -h\n\n"
      "commands:\n"
      "  service ping  Pings\n"
      "  service stop  Stops the service\n";
  // Global flags are taken out wherever they stand, so "-h service" and "service --help" leave the
  // same single word. With "service --help --frobnicate" the word left after the group is an
  // option, and it is refused before help is answered. In JSON mode a failure is written twice, as
  // an object on standard output and as the usual line on standard error. The version texts are
  // built from the same functions the program calls, so a new version number does not break the
  // cases.
  const Case cases[] = {
      {"a group's help", {"service", "--help"}, 0, serviceHelp, ""},
      {"a group's short help before it", {"-h", "service"}, 0, serviceHelp, ""},
      {"a group without a command",
       {"service"},
       64,
       "",
       "korvane: no service command given (see korvane service --help)\n"},
      {"a word that is no command of the group",
       {"service", "frob"},
       64,
       "",
       "korvane: unknown command \"service frob\" (see korvane service --help)\n"},
      {"an option where the group's command belongs",
       {"service", "--frobnicate"},
       64,
       "",
       "korvane: unknown option \"--frobnicate\" (see korvane service --help)\n"},
      {"an option of no command, after the group's help",
       {"service", "--help", "--frobnicate"},
       64,
       "",
       "korvane: unknown option \"--frobnicate\" (see korvane service --help)\n"},
      {"an unknown option",
       {"--frobnicate"},
       64,
       "",
       "korvane: unknown option \"--frobnicate\" (see korvane --help)\n"},
      {"an unknown short option", {"-x"}, 64, "", "korvane: unknown option \"-x\" (see korvane --help)\n"},
      {"an unknown option before a command",
       {"--frobnicate", "service", "ping"},
       64,
       "",
       "korvane: unknown option \"--frobnicate\" (see korvane --help)\n"},
      {"an unknown command", {"frobnicate"}, 64, "", "korvane: unknown command \"frobnicate\" (see korvane --help)\n"},
      {"the version", {"--version"}, 0, version, ""},
      {"the version after a group", {"service", "--version"}, 0, version, ""},
      {"the version in JSON",
       {"--json", "--version"},
       0,
       "{\"program\":\"korvane\",\"version\":\"" + std::string(platform::process::shortVersion()) +
           "\",\"bundleVersion\":\"" + std::string(platform::process::bundleVersion()) + "\"}\n",
       ""},
      {"the version in JSON after a command",
       {"service", "ping", "--version", "--json"},
       0,
       "{\"program\":\"korvane\",\"version\":\"" + std::string(platform::process::shortVersion()) +
           "\",\"bundleVersion\":\"" + std::string(platform::process::bundleVersion()) + "\"}\n",
       ""},
      {"an unknown option in JSON",
       {"--json", "--frobnicate"},
       64,
       "{\"error\":\"unknown option \\\"--frobnicate\\\" (see korvane --help)\"}\n",
       "korvane: unknown option \"--frobnicate\" (see korvane --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutput out = runCommandLine(commands, c.words);
    EXPECT_EQ(out.exitStatus, c.status);
    EXPECT_EQ(out.standardOutput, c.output);
    EXPECT_EQ(out.standardError, c.error);
  }
  // The overview says how to reach a group's list.
  EXPECT_NE(overviewHelp(commands).find("korvane <group> --help"), std::string::npos);
}

}  // namespace
}  // namespace korvane
