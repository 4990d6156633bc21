// The Memory, Tasks and Focus widgets: each shows one app-group key (or its fallback) in the
// same layout for both families, over the system fill's tertiary level, and asks for a reload
// after 300, 180 and 60 seconds. Rows are built per stored element, so two elements that share
// an identifier both show.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/widgets/widget_items.h"
#include "Platform/widgets/view.h"
#include "Platform/widgets/widget_timeline.h"

namespace pellory {

// ---- Memory
struct MemoryWidgetEntry {
  support::Date date;
  std::vector<kivo::MemoryItem> memories;
};
struct MemoryWidgetProvider {
  static constexpr double reloadInterval = 300;
  MemoryWidgetEntry placeholder(const platform::widgets::TimelineProviderContext& context) const;
  void getSnapshot(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(MemoryWidgetEntry)> completion) const;
  void getTimeline(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(platform::widgets::Timeline<MemoryWidgetEntry>)> completion) const;
};
platform::widgets::Color memoryCategoryColor(const std::string& category);
platform::widgets::View memoryWidgetView(const MemoryWidgetEntry& entry);
struct MemoryWidget {
  std::string kind = "MemoryWidget";
  platform::widgets::WidgetConfiguration body() const;
};

// ---- Tasks
struct TasksWidgetEntry {
  support::Date date;
  std::vector<kivo::TaskItem> tasks;
};
struct TasksWidgetProvider {
  static constexpr double reloadInterval = 180;
  TasksWidgetEntry placeholder(const platform::widgets::TimelineProviderContext& context) const;
  void getSnapshot(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(TasksWidgetEntry)> completion) const;
  void getTimeline(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(platform::widgets::Timeline<TasksWidgetEntry>)> completion) const;
};
inline constexpr std::size_t tasksShown = 4;
platform::widgets::View tasksWidgetView(const TasksWidgetEntry& entry);
struct TasksWidget {
  std::string kind = "TasksWidget";
  platform::widgets::WidgetConfiguration body() const;
};

// ---- Focus
struct FocusWidgetEntry {
  support::Date date;
  bool isFocusActive = false;
  double focusDuration = 0;
  std::optional<std::string> sessionName;
};
struct FocusWidgetProvider {
  static constexpr double reloadInterval = 60;
  FocusWidgetEntry placeholder(const platform::widgets::TimelineProviderContext& context) const;
  void getSnapshot(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(FocusWidgetEntry)> completion) const;
  void getTimeline(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(platform::widgets::Timeline<FocusWidgetEntry>)> completion) const;
};
// "1h 30m", "25m", "-1m". Whole seconds beyond the signed 64-bit range count as its bounds.
std::string formatFocusDuration(double seconds);
platform::widgets::View focusWidgetView(const FocusWidgetEntry& entry);
struct FocusWidget {
  std::string kind = "FocusWidget";
  platform::widgets::WidgetConfiguration body() const;
};

}  // namespace pellory
