// What a widget host hands the views it renders: the family, the current instant, the locale
// and the time zone; and the texts of dates in them (the short time of day, a relative time),
// written by ICU. The host may fix the clock that providers read, so renders are repeatable.
#pragma once

#include <optional>
#include <string>

#include "Platform/widgets/widget_style.h"
#include "Support/time/date.h"

namespace platform::widgets {

struct WidgetEnvironment {
  WidgetFamily family = WidgetFamily::systemSmall;
  support::Date now;
  std::string locale = "en_US";
  std::string timeZone = "UTC";
};

// The instant providers take as now: the fixed one when the host set it, else the system clock.
support::Date widgetNow();
// Fixes (or, with nothing, releases) the instant widgetNow() answers, for the whole process.
void fixWidgetClock(std::optional<support::Date> instant);

// The time of day in the locale's short time style ("9:41 AM" in en_US), in `timeZone` (an
// Olson name; an unknown one reads as UTC).
std::string formatShortTime(support::Date date, const std::string& locale, const std::string& timeZone);
// The time from `now` to `date` in the locale's short relative style ("1 hr. ago", "in 5 min.").
std::string formatRelativeTime(support::Date date, support::Date now, const std::string& locale);

}  // namespace platform::widgets
