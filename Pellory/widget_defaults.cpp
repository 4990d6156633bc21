/*
 * Picks the suite name and opens a store through three replaceable functions kept in one
 * process-wide record. Callers work on a copy of that record taken under a mutex, so the functions
 * run with no lock held and may themselves read or replace the sources.
 */
#include "Pellory/widget_defaults.h"

#include <mutex>

#include "Platform/appgroup/bundle.h"
#include "Platform/defaults/defaults_locations.h"

namespace pellory {
namespace {

std::mutex sourcesMutex;

WidgetDefaultsSources platformSources() {
  return WidgetDefaultsSources{
      [] {
        const auto& bundle = platform::appgroup::mainBundle();
        return bundle ? bundle->bundleIdentifier() : std::nullopt;
      },
      [](std::string_view name) { return platform::defaults::openSuite(name); },
      []() -> platform::defaults::UserDefaults& { return platform::defaults::standardUserDefaults(); },
  };
}

// Built at first use. The returned reference is unguarded, so callers must hold sourcesMutex while
// they use it.
WidgetDefaultsSources& currentSources() {
  static WidgetDefaultsSources sources = platformSources();
  return sources;
}

}  // namespace

std::string widgetAppGroupIdentifier(const std::optional<std::string>& bundleIdentifier) {
  return std::string(kivo::appGroupIdentifier(bundleIdentifier));
}

std::string widgetAppGroupIdentifier() { return widgetAppGroupIdentifier(widgetDefaultsSources().bundleIdentifier()); }

// Relies on owned_ being declared before store_, so that it is filled first. Moving the object
// keeps store_ valid, because the store itself stays where it is on the heap.
WidgetDefaults::WidgetDefaults(std::unique_ptr<platform::defaults::UserDefaults> suite)
    : owned_(std::move(suite)), store_(owned_.get()) {}

// Borrows the store, which must outlive this object; owned_ stays null.
WidgetDefaults::WidgetDefaults(platform::defaults::UserDefaults& standard) : store_(&standard) {}

std::optional<support::Bytes> WidgetDefaults::data(std::string_view key) const { return store_->data(key); }

WidgetDefaults widgetDefaults(std::string_view suiteName) {
  const WidgetDefaultsSources sources = widgetDefaultsSources();
  if (auto suite = sources.openSuite(suiteName)) return WidgetDefaults(std::move(suite));
  return WidgetDefaults(sources.standardDefaults());
}

WidgetDefaultsSources widgetDefaultsSources() {
  std::lock_guard lock(sourcesMutex);
  return currentSources();
}

void setWidgetDefaultsSources(WidgetDefaultsSources sources) {
  std::lock_guard lock(sourcesMutex);
  currentSources() = std::move(sources);
}

}  // namespace pellory
