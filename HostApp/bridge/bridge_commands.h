// `korvane bridge ...`: the host application's side of the browser bridges. `bridge serve`
// answers the bridge requests of one browser the way the host application does (observing the
// request notification, reading "request.json", writing "response.json" atomically), and
// `bridge install-chrome-host` registers `marrowly` with Chromium as the native-messaging host.
#pragma once

#include <vector>

#include "HostApp/cli/command.h"

namespace korvane {

std::vector<CommandSpec> bridgeCommands();

}  // namespace korvane
