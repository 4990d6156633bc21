// Finding a subcommand by its words and running it: global options ("--json", "--help",
// "--version"), help texts (the overview, a group's commands for `korvane service --help`, a
// command's usage), and the one-line error and exit status every failure ends in.
#pragma once

#include <cstdio>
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

// Writes `out` to the two streams and closes `standardOutput`. The status to exit with is
// out.exitStatus, or kExitFailure with a line on `standardError` when standard output could not
// be written whole (a full device, a closed descriptor): a report nobody received is no report.
int writeProgramOutput(const ProgramOutput& out, std::FILE* standardOutput, std::FILE* standardError);

// The overview `korvane --help` prints.
std::string overviewHelp(const std::vector<CommandSpec>& commands);

}  // namespace korvane
