// The `korvane` desktop options: `guest install --desktop` (the desktop guest setup) and
// `runner launch --desktop` (one desktop session through the runner host). runner_commands.cpp
// routes to these when the --desktop flag is given.
#pragma once

#include "HostApp/cli/command.h"

namespace korvane {

Report desktopGuestInstall(Arguments& args);
Report desktopRunnerLaunch(Arguments& args);

}  // namespace korvane
