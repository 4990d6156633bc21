/*
 * Converts widget families to the names used in options and file names, and back; parsing is exact
 * and case-sensitive, with nullopt for other text.
 */
#include "Platform/widgets/widget_style.h"

namespace platform::widgets {

std::string_view familyName(WidgetFamily family) {
  return family == WidgetFamily::systemSmall ? "systemSmall" : "systemMedium";
}

std::optional<WidgetFamily> parseFamily(std::string_view name) {
  if (name == "systemSmall") return WidgetFamily::systemSmall;
  if (name == "systemMedium") return WidgetFamily::systemMedium;
  return std::nullopt;
}

}  // namespace platform::widgets
