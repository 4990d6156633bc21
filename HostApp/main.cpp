// korvane: the host application's stand-in. It meets the runner programs' call sites the way the
// desktop assistant does: it keeps the operator storage, signs workspace mutations and sends them
// to the runner service, and launches the runner host under a recorded lease.
#include <string>
#include <vector>

#include "HostApp/bridge/bridge_commands.h"
#include "HostApp/cli/command_table.h"
#include "HostApp/runner/runner_commands.h"
#include "HostApp/service/service_commands.h"
#include "HostApp/storage/storage_commands.h"
#include "HostApp/widgets/widget_commands.h"
#include "Platform/codesign/signature_signing_facts.h"

int main(int argc, char** argv) {
  // The app-group probes read our own signature; anchors are the installation's, not the
  // environment's.
  platform::codesign::installSigningFactsFromSignature(/*allowEnvironment=*/false);

  std::vector<korvane::CommandSpec> commands;
  for (auto group : {korvane::storageCommands, korvane::serviceCommands, korvane::runnerCommands,
                     korvane::bridgeCommands, korvane::widgetCommands}) {
    for (auto& command : group()) commands.push_back(std::move(command));
  }
  const korvane::ProgramOutput out = korvane::runCommandLine(commands, std::vector<std::string>(argv + 1, argv + argc));
  return korvane::writeProgramOutput(out, stdout, stderr);
}
