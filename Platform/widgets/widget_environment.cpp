/*
 * Supplies the clock that widgets read and turns instants into localized text through ICU. The
 * clock is one process-wide optional instant behind a mutex, with the system time used while it is
 * empty. Both formatters return UTF-8, or an empty string when ICU cannot build the formatter.
 */
#include "Platform/widgets/widget_environment.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "Support/text/icu_strings.h"

namespace platform::widgets {
namespace {

// Guards fixedInstant; the reader and the setter both hold it.
std::mutex clockMutex;
std::optional<support::Date> fixedInstant;

// ICU counts milliseconds since 1970, hence the factor of 1000.
UDate icuDate(support::Date date) { return date.timeIntervalSince1970() * 1000.0; }

}  // namespace

support::Date widgetNow() {
  std::lock_guard lock(clockMutex);
  return fixedInstant.value_or(support::Date::now());
}

void fixWidgetClock(std::optional<support::Date> instant) {
  std::lock_guard lock(clockMutex);
  fixedInstant = instant;
}

std::string formatShortTime(support::Date date, const std::string& locale, const std::string& timeZone) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::createFromName(locale.c_str())));
  if (!format) return {};
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  // ICU answers an unrecognised name with its unknown zone, not with null, so both cases are
  // tested.
  if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
  // The format takes ownership, so the pointer is released to avoid a second delete.
  format->adoptTimeZone(zone.release());
  icu::UnicodeString out;
  format->format(icuDate(date), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string formatRelativeTime(support::Date date, support::Date now, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter format(icu::Locale::createFromName(locale.c_str()), nullptr, UDAT_STYLE_SHORT,
                                        UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  const double seconds = date.timeIntervalSince(now);
  const double magnitude = std::fabs(seconds);
  double amount = seconds;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  // NaN would fail every comparison below and pass as seconds, and infinity would count as days;
  // both end here with empty text.
  if (!std::isfinite(seconds)) return {};
  if (magnitude >= 86400) {
    // Truncation toward zero drops the unfinished unit: 172799 seconds ahead is 1 day, and in the
    // hour branch -5400 seconds is -1 hour.
    amount = std::trunc(seconds / 86400);
    unit = UDAT_REL_UNIT_DAY;
  } else if (magnitude >= 3600) {
    amount = std::trunc(seconds / 3600);
    unit = UDAT_REL_UNIT_HOUR;
  } else if (magnitude >= 60) {
    amount = std::trunc(seconds / 60);
    unit = UDAT_REL_UNIT_MINUTE;
  } else {
    amount = std::trunc(seconds);
  }
  icu::UnicodeString out;
  format.formatNumeric(amount, unit, out, status);
  if (U_FAILURE(status)) return {};
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace platform::widgets
