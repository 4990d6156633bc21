/*
 * Builds a fresh configuration from a temporary of each widget at every call, the desktop widget
 * first.
 */
#include "Pellory/widget_bundle.h"

#include "Pellory/desktop_widget.h"
#include "Pellory/list_widgets.h"

namespace pellory {

std::vector<platform::widgets::WidgetConfiguration> KivoWidgetBundle::body() const {
  return {KivoDesktopWidget{}.body(), MemoryWidget{}.body(), TasksWidget{}.body(), FocusWidget{}.body()};
}

}  // namespace pellory
