// The timeline machinery a widget is built on: a provider answers placeholder, snapshot and
// timeline requests for a context; a timeline is a list of dated entries with a reload policy;
// a static configuration ties a kind, a provider and a content function together with the
// names the gallery shows. Providers call their completion exactly once, before returning:
// the configuration checks it and treats anything else as a programming fault (std::logic_error).
//
//   WidgetConfiguration config = staticConfiguration("MemoryWidget", MemoryWidgetProvider{},
//       [](const MemoryWidgetEntry& e, const WidgetEnvironment& env) { return memoryView(e, env); },
//       "Kivo Memory", "Recent memories from Kivo.", {WidgetFamily::systemSmall, WidgetFamily::systemMedium});
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/widgets/view.h"
#include "Platform/widgets/widget_environment.h"
#include "Platform/widgets/widget_style.h"
#include "Support/time/date.h"

namespace platform::widgets {

struct TimelineProviderContext {
  WidgetFamily family = WidgetFamily::systemSmall;
  bool isPreview = false;
  Size displaySize;
};

struct TimelineReloadPolicy {
  enum class Kind { atEnd, after, never };
  Kind kind = Kind::atEnd;
  support::Date date;  // `after` only

  static TimelineReloadPolicy after(support::Date date) { return {Kind::after, date}; }
  static TimelineReloadPolicy atEnd() { return {Kind::atEnd, {}}; }
  static TimelineReloadPolicy never() { return {Kind::never, {}}; }
};

template <class Entry>
struct Timeline {
  std::vector<Entry> entries;
  TimelineReloadPolicy policy;
};

// An entry as the host sees it: its date and the view built for an environment.
struct HostedEntry {
  support::Date date;
  std::function<View(const WidgetEnvironment&)> content;
};

struct HostedTimeline {
  std::vector<HostedEntry> entries;
  TimelineReloadPolicy policy;
};

struct WidgetConfiguration {
  std::string kind;
  std::string displayName;
  std::string description;
  std::vector<WidgetFamily> supportedFamilies;
  std::function<HostedEntry(const TimelineProviderContext&)> placeholder;
  std::function<HostedEntry(const TimelineProviderContext&)> snapshot;
  std::function<HostedTimeline(const TimelineProviderContext&)> timeline;
};

namespace detail {

// Runs `request` with a completion that must be called once before `request` returns.
template <class Value, class Request>
Value completedOnce(const std::string& kind, const char* operation, Request&& request) {
  std::optional<Value> result;
  bool returned = false;
  const auto completion = [&result, &returned, &kind, operation](Value value) {
    if (returned || result) {
      throw std::logic_error(kind + ": the completion of " + operation + " ran more than once or after returning");
    }
    result = std::move(value);
  };
  request(std::function<void(Value)>(completion));
  returned = true;
  if (!result) throw std::logic_error(kind + ": the completion of " + operation + " did not run before returning");
  return std::move(*result);
}

}  // namespace detail

// `Provider` has `Entry placeholder(const TimelineProviderContext&) const`,
// `void getSnapshot(const TimelineProviderContext&, std::function<void(Entry)>) const` and
// `void getTimeline(const TimelineProviderContext&, std::function<void(Timeline<Entry>)>) const`;
// `Entry` has a `date`. `content(entry, environment)` builds the entry's view.
template <class Provider, class Content>
WidgetConfiguration staticConfiguration(std::string kind, Provider provider, Content content, std::string displayName,
                                        std::string description, std::vector<WidgetFamily> families) {
  using Entry = decltype(provider.placeholder(std::declval<const TimelineProviderContext&>()));
  auto host = [content](Entry entry) {
    const support::Date date = entry.date;
    return HostedEntry{date, [content, entry = std::move(entry)](const WidgetEnvironment& environment) {
                         return content(entry, environment);
                       }};
  };
  WidgetConfiguration config;
  config.kind = kind;
  config.displayName = std::move(displayName);
  config.description = std::move(description);
  config.supportedFamilies = std::move(families);
  config.placeholder = [provider, host](const TimelineProviderContext& context) {
    return host(provider.placeholder(context));
  };
  config.snapshot = [provider, host, kind](const TimelineProviderContext& context) {
    return host(detail::completedOnce<Entry>(kind, "getSnapshot", [&](std::function<void(Entry)> completion) {
      provider.getSnapshot(context, std::move(completion));
    }));
  };
  config.timeline = [provider, host, kind](const TimelineProviderContext& context) {
    Timeline<Entry> timeline = detail::completedOnce<Timeline<Entry>>(
        kind, "getTimeline",
        [&](std::function<void(Timeline<Entry>)> completion) { provider.getTimeline(context, std::move(completion)); });
    HostedTimeline hosted;
    hosted.policy = timeline.policy;
    for (Entry& entry : timeline.entries) hosted.entries.push_back(host(std::move(entry)));
    return hosted;
  };
  return config;
}

}  // namespace platform::widgets
