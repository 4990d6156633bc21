// The widget host of this platform: a program's main hands it its bundle's widgets and its
// command line. `list` prints each widget's kind, display name, description and families in
// bundle order; `render` asks the providers for entries and writes each entry's view as the
// text dump (.txt), an SVG picture (.svg) and a PNG at twice the family size (.png). `--help`
// (also after a command, for its own usage) and `--version` print on standard output.
//
//   int main(int argc, char** argv) { return platform::widgets::widgetBundleMain<MyBundle>(argc, argv); }
#pragma once

#include <string>
#include <vector>

#include "Platform/widgets/widget_timeline.h"

namespace platform::widgets {

struct HostOutput {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Exit statuses: 0 done, 1 a file could not be written, 64 a usage error (the message, then the
// usage, on standard error).
HostOutput runWidgetHost(const std::vector<WidgetConfiguration>& widgets, const std::string& programName,
                         const std::vector<std::string>& arguments);

// Prints the host's output and returns its exit status.
int widgetHostMain(const std::vector<WidgetConfiguration>& widgets, int argc, char** argv);

// `Bundle{}.body()` lists the bundle's widgets in order.
template <class Bundle>
int widgetBundleMain(int argc, char** argv) {
  return widgetHostMain(Bundle{}.body(), argc, argv);
}

}  // namespace platform::widgets
