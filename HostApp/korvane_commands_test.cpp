#include "HostApp/korvane_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "HostApp/cli/command_table.h"

namespace korvane {
namespace {

std::vector<std::string> nameWords(const CommandSpec& command) {
  std::vector<std::string> words;
  std::istringstream name(command.name);
  for (std::string word; name >> word;) words.push_back(word);
  return words;
}

// The words that give `option` on a command line: a flag alone, a value option with a value
// that reads like a global flag where one could be mistaken for it.
std::vector<std::string> optionWords(const OptionSpec& option) {
  const std::string word = "--" + option.name;
  switch (option.kind) {
    case OptionKind::flag: return {word};
    case OptionKind::value: return {word, "--help"};
    case OptionKind::repeated: return {word, "--json", word, "-h"};
  }
  return {};
}

std::vector<std::string> joined(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The option names a usage text gives where it lists options: its synopsis lines (continued
// ones included) and the lines that describe one option each.
std::set<std::string> optionsInUsage(const std::string& usage) {
  std::set<std::string> names;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string_view text = std::string_view(line).substr(first);
    const bool listsOptions = text.starts_with("--") || text.starts_with("[--") || text.starts_with("korvane ") ||
                              text.starts_with("usage: korvane ");
    if (!listsOptions) continue;
    for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at)) {
      std::size_t end = at + 2;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '-')) {
        ++end;
      }
      if (end > at + 2) names.insert(line.substr(at + 2, end - at - 2));
      at = end;
    }
  }
  return names;
}

// What korvane's usage text promises of every command: its options are the ones its help lists,
// "--help" (or "-h") prints that help wherever it stands as an option, and "--json" makes the
// report one JSON object, whatever options come before or after it.
TEST(KorvaneCommands, EveryCommandDeclaresItsOptionsAndAnswersHelpAndJson) {
  const std::vector<CommandSpec> commands = korvaneCommands();
  ASSERT_FALSE(commands.empty());
  for (const CommandSpec& command : commands) {
    SCOPED_TRACE(command.name);
    std::set<std::string> declared;
    for (const OptionSpec& option : command.options) {
      EXPECT_TRUE(declared.insert(option.name).second) << "declared twice: " << option.name;
    }
    EXPECT_EQ(declared, optionsInUsage(command.usage));

    std::vector<std::string> allOptions;
    for (const OptionSpec& option : command.options) allOptions = joined(allOptions, optionWords(option));
    const std::string usage = "usage: korvane " + command.name;

    // Help never runs the command, so the real table answers it.
    std::vector<std::vector<std::string>> helpLines{
        joined(nameWords(command), {"--help"}),
        joined(nameWords(command), {"-h"}),
        joined({"--help"}, nameWords(command)),
        joined(joined(nameWords(command), allOptions), {"--help"}),
    };
    for (const OptionSpec& option : command.options) {
      if (option.kind == OptionKind::flag) {
        helpLines.push_back(joined(nameWords(command), {"--" + option.name, "--help"}));
        helpLines.push_back(joined(nameWords(command), {"--" + option.name, "-h", "--json"}));
      }
    }
    for (const std::vector<std::string>& line : helpLines) {
      const ProgramOutput out = runCommandLine(commands, line);
      EXPECT_EQ(out.exitStatus, 0) << line.back() << ": " << out.standardError;
      EXPECT_EQ(out.standardOutput.rfind(usage, 0), 0u) << out.standardOutput;
      EXPECT_NE(out.standardOutput.find(command.summary), std::string::npos);
    }

    // "--json" runs the command: a stand-in with the command's own declarations reads every
    // option as declared and reports what it read.
    std::vector<std::string> read;
    CommandSpec standIn = command;
    standIn.run = [&read, &command](Arguments& args) {
      for (const OptionSpec& option : command.options) {
        switch (option.kind) {
          case OptionKind::flag:
            if (args.flag(option.name)) read.push_back(option.name);
            break;
          case OptionKind::value:
            if (auto value = args.option(option.name)) read.push_back(option.name + "=" + *value);
            break;
          case OptionKind::repeated:
            for (const std::string& value : args.repeated(option.name)) read.push_back(option.name + "=" + value);
            break;
        }
      }
      args.finish();
      Report report;
      report.add("ok", "yes");
      return report;
    };
    const std::vector<CommandSpec> standIns{standIn};
    std::vector<std::string> expected;
    for (const OptionSpec& option : command.options) {
      switch (option.kind) {
        case OptionKind::flag: expected.push_back(option.name); break;
        case OptionKind::value: expected.push_back(option.name + "=--help"); break;
        case OptionKind::repeated:
          expected.push_back(option.name + "=--json");
          expected.push_back(option.name + "=-h");
          break;
      }
    }
    const std::vector<std::vector<std::string>> jsonLines{
        joined(joined(nameWords(command), allOptions), {"--json"}),
        joined(joined({"--json"}, nameWords(command)), allOptions),
    };
    for (const std::vector<std::string>& line : jsonLines) {
      read.clear();
      const ProgramOutput out = runCommandLine(standIns, line);
      EXPECT_EQ(out.exitStatus, 0) << out.standardError;
      EXPECT_EQ(out.standardOutput, "{\"ok\":\"yes\"}\n");
      EXPECT_EQ(read, expected);
    }
    for (const OptionSpec& option : command.options) {
      if (option.kind != OptionKind::flag) continue;
      const ProgramOutput out = runCommandLine(standIns, joined(nameWords(command), {"--" + option.name, "--json"}));
      EXPECT_EQ(out.exitStatus, 0) << option.name << ": " << out.standardError;
      EXPECT_EQ(out.standardOutput, "{\"ok\":\"yes\"}\n");
    }
    // An option the command does not declare stays a usage error, reported as JSON when asked.
    const ProgramOutput unknown = runCommandLine(standIns, joined(nameWords(command), {"--json", "--no-such-option"}));
    EXPECT_EQ(unknown.exitStatus, kExitUsage);
    EXPECT_EQ(unknown.standardOutput,
              "{\"error\":\"unknown option \\\"--no-such-option\\\" (see korvane " + command.name + " --help)\"}\n");
  }
}

TEST(KorvaneCommands, DesktopLaunchAnswersHelp) {
  const ProgramOutput out = runCommandLine(korvaneCommands(), {"runner", "launch", "--desktop", "--help"});
  EXPECT_EQ(out.exitStatus, 0) << out.standardError;
  EXPECT_EQ(out.standardOutput.rfind("usage: korvane runner launch", 0), 0u);
}

}  // namespace
}  // namespace korvane
