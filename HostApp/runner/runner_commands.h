// The `korvane` subcommands for the runner host: launching Brannic under a lease, cancelling it; the Linux guest
// assets.
#pragma once

#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

std::vector<CommandSpec> runnerCommands();

}  // namespace korvane
