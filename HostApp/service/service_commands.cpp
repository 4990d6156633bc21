#include "HostApp/service/service_commands.h"

namespace korvane {

std::vector<CommandSpec> serviceCommands() { return {}; }

}  // namespace korvane
