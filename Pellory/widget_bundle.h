// The widget bundle: the four widgets in the order the gallery offers them.
#pragma once

#include <vector>

#include "Platform/widgets/widget_timeline.h"

namespace pellory {

struct KivoWidgetBundle {
  std::vector<platform::widgets::WidgetConfiguration> body() const;
};

}  // namespace pellory
