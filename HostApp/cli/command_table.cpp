#include "HostApp/cli/command_table.h"

#include <algorithm>
#include <exception>

namespace korvane {
namespace {

const CommandSpec* find(const std::vector<CommandSpec>& commands, const std::string& name) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandSpec& c) { return c.name == name; });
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

bool takeFlag(std::vector<std::string>& words, const std::string& flag) {
  const auto found = std::find(words.begin(), words.end(), flag);
  if (found == words.end()) return false;
  words.erase(found);
  return true;
}

std::string commandHelp(const CommandSpec& command) { return command.summary + "\n\n" + command.usage + "\n"; }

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

}  // namespace

std::string overviewHelp(const std::vector<CommandSpec>& commands) {
  std::string text =
      "korvane: the host application's stand-in. It sets up the operator storage, signs and sends\n"
      "workspace mutations to the runner service, and launches the runner host.\n\n"
      "usage: korvane [--json] <command> [options]\n"
      "       korvane <command> --help\n\n"
      "--json prints one JSON object instead of lines for a person.\n\ncommands:\n";
  std::size_t width = 0;
  for (const CommandSpec& c : commands) width = std::max(width, c.name.size());
  for (const CommandSpec& c : commands) {
    text += "  " + c.name + std::string(width - c.name.size() + 2, ' ') + c.summary + "\n";
  }
  return text;
}

ProgramOutput runCommandLine(const std::vector<CommandSpec>& commands, std::vector<std::string> words) {
  const bool json = takeFlag(words, "--json");
  const bool help = takeFlag(words, "--help");
  if (words.empty() && help) return {0, overviewHelp(commands), ""};
  if (words.size() == 1 && words[0] == "help") return {0, overviewHelp(commands), ""};
  const CommandSpec* command = take(commands, words);
  if (command == nullptr) {
    if (words.empty()) return failure(kExitUsage, "no command given (see korvane --help)", json);
    return failure(kExitUsage, "unknown command \"" + words[0] + "\" (see korvane --help)", json);
  }
  if (help) return {0, commandHelp(*command), ""};
  try {
    Arguments arguments(std::move(words));
    const Report report = command->run(arguments);
    return {0, json ? report.json() + "\n" : report.text(), ""};
  } catch (const CommandError& error) {
    return failure(error.exitStatus(), error.what(), json);
  } catch (const std::exception& error) {
    return failure(kExitFailure, error.what(), json);
  }
}

}  // namespace korvane
