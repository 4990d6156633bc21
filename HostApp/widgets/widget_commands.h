// `korvane widgets publish`: stores the widget keys the way the host application writes them.
// Each file given is read as its key's stored form and refused unless it is one; only when
// every file reads does anything get stored, each key holding the record's own encoding as data
// in the app-group suite the widgets read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostApp/cli/command.h"
#include "Platform/defaults/user_defaults.h"

namespace korvane {

struct WidgetFiles {
  std::optional<std::string> snapshot, memories, tasks, focus;
};

// Reads and checks every file, then stores the encodings in `suite`.
Report publishWidgetFiles(const WidgetFiles& files, platform::defaults::UserDefaults& suite);

std::vector<CommandSpec> widgetCommands();

}  // namespace korvane
