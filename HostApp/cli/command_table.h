// Finding a subcommand by its words and running it: global options ("--json", "--help"),
// help texts, and the one-line error and exit status every failure ends in.
#pragma once

#include <string>
#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

struct ProgramOutput {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Runs `words` (the program's arguments, without its name) against `commands`.
ProgramOutput runCommandLine(const std::vector<CommandSpec>& commands, std::vector<std::string> words);

// The overview `korvane --help` prints.
std::string overviewHelp(const std::vector<CommandSpec>& commands);

}  // namespace korvane
