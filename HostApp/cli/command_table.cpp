#include "HostApp/cli/command_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "Platform/process/hand_start.h"
#include "Platform/process/program_version.h"

namespace korvane {
namespace {

const CommandSpec* find(const std::vector<CommandSpec>& commands, const std::string& name) {
  const auto found =
      std::find_if(commands.begin(), commands.end(), [&](const CommandSpec& c) { return c.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

// The command named by the first one or two words; those words are removed.
const CommandSpec* take(const std::vector<CommandSpec>& commands, std::vector<std::string>& words) {
  if (words.size() >= 2) {
    if (const CommandSpec* two = find(commands, words[0] + " " + words[1])) {
      words.erase(words.begin(), words.begin() + 2);
      return two;
    }
  }
  if (words.empty()) return nullptr;
  if (const CommandSpec* one = find(commands, words[0])) {
    words.erase(words.begin());
    return one;
  }
  return nullptr;
}

// --version: the line for a person, or one JSON object with --json.
ProgramOutput versionOutput(bool json) {
  if (!json) return {0, platform::process::versionLine("korvane") + "\n", ""};
  Report report;
  report.add("program", "korvane");
  report.add("version", std::string(platform::process::shortVersion()));
  report.add("bundleVersion", std::string(platform::process::bundleVersion()));
  return {0, report.json() + "\n", ""};
}

// A group is the first word of the commands named by two words ("service" of "service ping").
std::vector<const CommandSpec*> groupCommands(const std::vector<CommandSpec>& commands, const std::string& group) {
  std::vector<const CommandSpec*> members;
  for (const CommandSpec& c : commands) {
    if (c.name.size() > group.size() && c.name.compare(0, group.size(), group) == 0 && c.name[group.size()] == ' ') {
      members.push_back(&c);
    }
  }
  return members;
}

std::string commandList(const std::vector<const CommandSpec*>& commands) {
  std::size_t width = 0;
  for (const CommandSpec* c : commands) width = std::max(width, c->name.size());
  std::string text;
  for (const CommandSpec* c : commands) {
    text += "  " + c->name + std::string(width - c->name.size() + 2, ' ') + c->summary + "\n";
  }
  return text;
}

std::string groupHelp(const std::string& group, const std::vector<const CommandSpec*>& members) {
  std::string text = "usage: korvane [--json] " + group + " <command> [options] [--] [arguments]\n";
  text += "       korvane " + group + " <command> --help | -h\n\n";
  return text + "commands:\n" + commandList(members);
}

bool isGlobalFlag(const std::string& word) {
  return word == "--json" || word == "--help" || word == "-h" || word == "--version";
}

// The global flags, found among the words after the command's name by the options the command
// declares: a value option's next word is its value ("--content --help"), while a flag and a
// global flag take none. An option nobody declared takes the next word, so that word is never
// read as a global flag and the command refuses the option.
struct GlobalFlags {
  bool json = false;
  bool help = false;
  bool version = false;
};

GlobalFlags takeGlobalFlags(std::vector<std::string>& words, const std::vector<OptionSpec>& declared) {
  GlobalFlags flags;
  for (std::size_t i = 0; i < words.size() && words[i] != "--";) {
    const std::string& word = words[i];
    if (isGlobalFlag(word)) {
      flags.json = flags.json || word == "--json";
      flags.help = flags.help || word == "--help" || word == "-h";
      flags.version = flags.version || word == "--version";
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const bool option = word.rfind("--", 0) == 0 && word.find('=') == std::string::npos;
    const OptionSpec* spec = option ? declaredOption(declared, word) : nullptr;
    const bool takesValue = option && (spec == nullptr || spec->kind != OptionKind::flag);
    i += takesValue ? 2 : 1;
  }
  return flags;
}

// The command named by the first one or two words that are not global flags; those words are
// removed.
const CommandSpec* takeCommand(const std::vector<CommandSpec>& commands, std::vector<std::string>& words) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < words.size() && at.size() < 2 && words[i] != "--"; ++i) {
    if (!isGlobalFlag(words[i])) at.push_back(i);
  }
  std::vector<std::string> name;
  for (const std::size_t i : at) name.push_back(words[i]);
  const CommandSpec* command = take(commands, name);
  if (command == nullptr) return nullptr;
  const std::size_t used = at.size() - name.size();
  for (std::size_t n = used; n > 0; --n) words.erase(words.begin() + static_cast<std::ptrdiff_t>(at[n - 1]));
  return command;
}

// One format for every command: the synopsis, the summary, then the details.
std::string commandHelp(const CommandSpec& command) {
  std::string usage = command.usage;
  if (usage.rfind("usage: ", 0) != 0) usage = "usage: " + usage;
  // The synopsis ends at a blank line or where the option list begins.
  std::size_t synopsisEnd = usage.find("\n\n");
  std::size_t detailsStart = synopsisEnd == std::string::npos ? synopsisEnd : synopsisEnd + 2;
  if (const std::size_t options = usage.find("\n  --"); options < synopsisEnd) {
    synopsisEnd = options;
    detailsStart = options + 1;
  }
  std::string text = usage.substr(0, synopsisEnd) + "\n\n" + command.summary + ".\n";
  if (detailsStart != std::string::npos) text += "\n" + usage.substr(detailsStart) + "\n";
  return text;
}

ProgramOutput failure(int status, const std::string& message, bool json) {
  ProgramOutput out;
  out.exitStatus = status;
  out.standardError = "korvane: " + message + "\n";
  if (json) {
    Report report;
    report.add("error", message);
    out.standardOutput = report.json() + "\n";
  }
  return out;
}

// The words named no command: the overview, a group's commands, the version, or a usage error
// that says whether a command or an option was not known.
ProgramOutput withoutCommand(const std::vector<CommandSpec>& commands, const std::vector<std::string>& words,
                             const GlobalFlags& flags) {
  const std::string first = words.empty() ? "" : words[0];
  if (words.empty() || (words.size() == 1 && first == "help")) {
    if (flags.help || !words.empty()) return {0, overviewHelp(commands), ""};
    if (flags.version) return versionOutput(flags.json);
    return failure(kExitUsage, "no command given (see korvane --help)", flags.json);
  }
  if (first.size() > 1 && first.front() == '-') {
    return failure(kExitUsage, platform::process::refusedArgument(first) + " (see korvane --help)", flags.json);
  }
  const std::vector<const CommandSpec*> members = groupCommands(commands, first);
  if (members.empty()) return failure(kExitUsage, "unknown command \"" + first + "\" (see korvane --help)", flags.json);
  const std::string seeGroup = " (see korvane " + first + " --help)";
  // An option the group does not take is named before its --help is answered.
  if (words.size() > 1 && words[1].size() > 1 && words[1].front() == '-') {
    return failure(kExitUsage, platform::process::refusedArgument(words[1]) + seeGroup, flags.json);
  }
  if (flags.help) return {0, groupHelp(first, members), ""};
  if (flags.version) return versionOutput(flags.json);
  if (words.size() == 1) return failure(kExitUsage, "no " + first + " command given" + seeGroup, flags.json);
  const std::string& second = words[1];
  return failure(kExitUsage, "unknown command \"" + first + " " + second + "\"" + seeGroup, flags.json);
}

}  // namespace

std::string overviewHelp(const std::vector<CommandSpec>& commands) {
  std::string text =
      "korvane: the host application's stand-in. It sets up the operator storage, signs and sends\n"
      "workspace mutations to the runner service, and launches the runner host.\n\n"
      "usage: korvane [--json] <command> [options] [--] [arguments]\n"
      "       korvane <command> --help | -h\n"
      "       korvane <group> --help | -h      (the commands of a group: korvane service --help)\n"
      "       korvane [--json] --version\n\n"
      "--json prints one JSON object instead of lines for a person (a text with a newline is\n"
      "written with \\n in the lines). An option's value follows it (--name value) or is joined\n"
      "to it (--name=value) and may begin with \"-\"; \"--\" ends the options.\n\n"
      "exit status: 0 the requested effect happened (committed, a runner command that exited 0, a\n"
      "receipt); 2 the runner service or runner host answered but the effect did not happen\n"
      "(rejected, partial, unknown, cancelled, deadline, a non-zero exit of the command), or\n"
      "korvane found first what they would answer, the report printed in full; 64 a usage error;\n"
      "1 any other failure, a report that could not be written to standard output among them.\n\n"
      "commands:\n";
  std::vector<const CommandSpec*> all;
  for (const CommandSpec& c : commands) all.push_back(&c);
  return text + commandList(all);
}

ProgramOutput runCommandLine(const std::vector<CommandSpec>& commands, std::vector<std::string> words) {
  const CommandSpec* command = takeCommand(commands, words);
  const GlobalFlags flags = takeGlobalFlags(words, command != nullptr ? command->options : std::vector<OptionSpec>{});
  const bool json = flags.json;
  const bool help = flags.help;
  const bool version = flags.version;
  if (command == nullptr) return withoutCommand(commands, words, flags);
  // The words are read first, as the scripts read theirs: an option the command does not take
  // is named, with the usage status, before --help is answered or any option is checked.
  std::optional<Arguments> read;
  try {
    read.emplace(std::move(words), command->options);
  } catch (const CommandError& error) {
    return failure(error.exitStatus(), error.what() + (" (see korvane " + command->name + " --help)"), json);
  }
  if (help) return {0, commandHelp(*command), ""};
  if (version) return versionOutput(json);
  try {
    Arguments& arguments = *read;
    const Report report = command->run(arguments);
    return {report.exitStatus, json ? report.json() + "\n" : report.text(), ""};
  } catch (const CommandError& error) {
    return failure(error.exitStatus(), error.what(), json);
  } catch (const std::exception& error) {
    return failure(kExitFailure, error.what(), json);
  }
}

int writeProgramOutput(const ProgramOutput& out, std::FILE* standardOutput, std::FILE* standardError) {
  int status = out.exitStatus;
  errno = 0;
  const bool written = std::fwrite(out.standardOutput.data(), 1, out.standardOutput.size(), standardOutput) ==
                           out.standardOutput.size() &&
                       std::fflush(standardOutput) == 0;
  int code = errno;
  // Closing reports what a buffered or deferred write could not do.
  errno = 0;
  const bool closed = std::fclose(standardOutput) == 0;
  if (written && !closed) code = errno;
  std::string error = out.standardError;
  if (!written || !closed) {
    error += "korvane: cannot write standard output: " + std::string(code != 0 ? std::strerror(code) : "write failed") +
             "\n";
    status = kExitFailure;
  }
  std::fputs(error.c_str(), standardError);
  std::fflush(standardError);
  return status;
}

}  // namespace korvane
