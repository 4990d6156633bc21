#include "HostApp/storage/storage_commands.h"

namespace korvane {

std::vector<CommandSpec> storageCommands() { return {}; }

}  // namespace korvane
