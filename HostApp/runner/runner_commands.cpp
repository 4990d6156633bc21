#include "HostApp/runner/runner_commands.h"

namespace korvane {

std::vector<CommandSpec> runnerCommands() { return {}; }

}  // namespace korvane
