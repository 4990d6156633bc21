// The canonical text of a view tree, the oracle tests compare: one line per node, children
// indented by two spaces, every property and modifier written on the node's line in the order
// applied, background and overlay contents below the children under "background:" and
// "overlay:". A date records its instant (ISO-8601, UTC) and style; a short time also records
// the text it shows in the environment's locale and time zone.
//
//   Text "Offline" font(system 10 semibold monospaced) lines 1 minScale 0.75
#pragma once

#include <string>

#include "Platform/widgets/view.h"
#include "Platform/widgets/widget_environment.h"

namespace platform::widgets {

std::string dumpView(const View& view, const WidgetEnvironment& environment);

// Numbers as the dump writes them: the shortest text that reads back the same ("0.75", "10").
std::string dumpNumber(double value);

}  // namespace platform::widgets
