// The `korvane` subcommands for the runner service: workspace mutations, their cancellation, plan cancellation, ping.
#pragma once

#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

std::vector<CommandSpec> serviceCommands();

}  // namespace korvane
