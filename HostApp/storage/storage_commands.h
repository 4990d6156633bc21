// The `korvane` subcommands for operator storage: approval key, safety state (epoch, panic lock), plan journals.
#pragma once

#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

std::vector<CommandSpec> storageCommands();

}  // namespace korvane
