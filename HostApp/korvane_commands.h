// Every `korvane` subcommand, in the order `korvane --help` lists them.
#pragma once

#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

std::vector<CommandSpec> korvaneCommands();

}  // namespace korvane
