/*
 * Joins the command groups into one list by calling each group's function in turn.
 */
#include "HostApp/korvane_commands.h"

#include "HostApp/bridge/bridge_commands.h"
#include "HostApp/runner/runner_commands.h"
#include "HostApp/service/service_commands.h"
#include "HostApp/storage/storage_commands.h"
#include "HostApp/widgets/widget_commands.h"

namespace korvane {

std::vector<CommandSpec> korvaneCommands() {
  std::vector<CommandSpec> commands;
  // The functions must share one signature, or auto cannot deduce the list's type.
  for (auto group : {storageCommands, serviceCommands, runnerCommands, bridgeCommands, widgetCommands}) {
    for (auto& command : group()) commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace korvane
