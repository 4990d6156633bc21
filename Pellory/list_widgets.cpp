/*
 * Provides three list-like widgets, for memories, tasks and focus, which differ in their data but
 * share one layout and one way of scheduling reloads. In each, the provider loads data into an
 * entry stamped with the current time, and a view function turns that entry into a header and
 * rows. The views read only the entry, so loading stays in the providers. A placeholder never
 * calls a loader and shows the empty or inactive form.
 */
#include "Pellory/list_widgets.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Pellory/widget_loaders.h"

namespace pellory {

namespace w = platform::widgets;
using w::Alignment;
using w::Color;
using w::Edges;
using w::Font;
using w::FontWeight;
using w::Hierarchy;
using w::Shape;
using w::TextStyle;
using w::View;

namespace {

const std::vector<w::WidgetFamily> kFamilies = {w::WidgetFamily::systemSmall, w::WidgetFamily::systemMedium};

// The layout the three widgets share: header, rows, a spacer keeping them at the top.
View listLayout(View header, std::vector<View> rows) {
  // Header and rows are taken by value, so their views can be moved into the new list. With no
  // rows, the header still stays at the top, because the spacer fills the rest.
  std::vector<View> children;
  children.push_back(std::move(header));
  for (View& row : rows) children.push_back(std::move(row));
  children.push_back(w::spacer());
  return w::vstack(Alignment::leading, 8, std::move(children))
      .defaultPadding()
      .containerBackground(w::ShapeStyle::systemFill(Hierarchy::tertiary));
}

// A template because the entry types have no common base; all it needs is a date member. It counts
// from the entry's date, not from the time of the call.
template <class Entry>
w::TimelineReloadPolicy reloadAfter(const Entry& entry, double seconds) {
  return w::TimelineReloadPolicy::after(entry.date.addingTimeInterval(seconds));
}

// Loads once and copies all fields from that one result, so the active flag, duration and name
// belong together.
FocusWidgetEntry focusEntry() {
  const auto focus = loadFocusData();
  return FocusWidgetEntry{w::widgetNow(), focus.isActive, focus.duration, focus.sessionName};
}

}  // namespace

// ---- Memory

MemoryWidgetEntry MemoryWidgetProvider::placeholder(const w::TimelineProviderContext&) const {
  return {w::widgetNow(), {}};
}

void MemoryWidgetProvider::getSnapshot(const w::TimelineProviderContext&,
                                       std::function<void(MemoryWidgetEntry)> completion) const {
  completion(MemoryWidgetEntry{w::widgetNow(), loadMemories()});
}

void MemoryWidgetProvider::getTimeline(const w::TimelineProviderContext&,
                                       std::function<void(w::Timeline<MemoryWidgetEntry>)> completion) const {
  MemoryWidgetEntry entry{w::widgetNow(), loadMemories()};
  // Must come before the entry is moved into the timeline, since it reads the entry's date. The
  // other two providers keep the same order.
  const auto policy = reloadAfter(entry, reloadInterval);
  completion(w::Timeline<MemoryWidgetEntry>{{std::move(entry)}, policy});
}

// Matches exactly, including case; an empty or unknown category gets grey, so a new category still
// draws.
Color memoryCategoryColor(const std::string& category) {
  if (category == "system") return Color::named(Color::Name::purple);
  if (category == "conversation") return Color::named(Color::Name::blue);
  if (category == "fact") return Color::named(Color::Name::green);
  if (category == "preference") return Color::named(Color::Name::orange);
  return Color::named(Color::Name::gray);
}

// Draws a row for each memory in the order given, with no cap of its own, unlike the task list.
// The dot's top padding is added after its 6 by 6 frame, so it moves the dot down towards the
// first line of text without stretching it.
View memoryWidgetView(const MemoryWidgetEntry& entry) {
  std::vector<View> rows;
  for (const kivo::MemoryItem& memory : entry.memories) {
    rows.push_back(w::hstack(
        Alignment::top, 6,
        {w::shape(Shape::circle()).filled(memoryCategoryColor(memory.category)).frame(6, 6).padding(Edges::top, 4),
         w::vstack(Alignment::leading, 2,
                   {w::text(memory.text).font(Font::style(TextStyle::caption)).lineLimit(2),
                    w::dateText(memory.timestamp, w::DateStyle::relative)
                        .font(Font::style(TextStyle::caption2))
                        .foreground(Hierarchy::secondary)})}));
  }
  return listLayout(w::hstack(Alignment::center, std::nullopt,
                              {w::symbol("brain.head.profile").foreground(Color::named(Color::Name::purple)),
                               w::text("Memory").font(Font::style(TextStyle::headline)), w::spacer()}),
                    std::move(rows));
}

// The environment is ignored here and in the other two configurations: one view serves both
// families.
w::WidgetConfiguration MemoryWidget::body() const {
  return w::staticConfiguration(
      kind, MemoryWidgetProvider{},
      [](const MemoryWidgetEntry& entry, const w::WidgetEnvironment&) { return memoryWidgetView(entry); },
      "Kivo Memory", "Recent memories from Kivo.", kFamilies);
}

// ---- Tasks

TasksWidgetEntry TasksWidgetProvider::placeholder(const w::TimelineProviderContext&) const {
  return {w::widgetNow(), {}};
}

void TasksWidgetProvider::getSnapshot(const w::TimelineProviderContext&,
                                      std::function<void(TasksWidgetEntry)> completion) const {
  completion(TasksWidgetEntry{w::widgetNow(), loadTasks()});
}

void TasksWidgetProvider::getTimeline(const w::TimelineProviderContext&,
                                      std::function<void(w::Timeline<TasksWidgetEntry>)> completion) const {
  TasksWidgetEntry entry{w::widgetNow(), loadTasks()};
  const auto policy = reloadAfter(entry, reloadInterval);
  completion(w::Timeline<TasksWidgetEntry>{{std::move(entry)}, policy});
}

View tasksWidgetView(const TasksWidgetEntry& entry) {
  // Counts open tasks over the whole list, not just the rows drawn below, so the number in the
  // header can be larger than the number of open tasks on view.
  std::int64_t open = 0;
  for (const kivo::TaskItem& task : entry.tasks) open += task.isCompleted ? 0 : 1;
  std::vector<View> rows;
  // Stops at the list's end or at the cap, whichever comes first. Tasks keep their given order, so
  // completed ones also take up rows.
  for (std::size_t i = 0; i < entry.tasks.size() && i < tasksShown; ++i) {
    const kivo::TaskItem& task = entry.tasks[i];
    std::vector<View> cells = {
        task.isCompleted ? w::symbol("checkmark.circle.fill")
                               .font(Font::style(TextStyle::caption))
                               .foreground(Color::named(Color::Name::green))
                         : w::symbol("circle").font(Font::style(TextStyle::caption)).foreground(Hierarchy::secondary),
        w::text(task.title)
            .font(Font::style(TextStyle::caption))
            .strikethrough(task.isCompleted)
            .foreground(task.isCompleted ? Hierarchy::secondary : Hierarchy::primary),
        w::spacer(),
    };
    // Placed after the spacer, so the date lands at the trailing edge. Without a due date the row
    // simply ends with the spacer.
    if (task.dueDate) {
      cells.push_back(w::dateText(*task.dueDate, w::DateStyle::relative)
                          .font(Font::style(TextStyle::caption2))
                          .foreground(Hierarchy::secondary));
    }
    rows.push_back(w::hstack(Alignment::center, 6, std::move(cells)));
  }
  return listLayout(
      w::hstack(Alignment::center, std::nullopt,
                {w::symbol("checklist").foreground(Color::named(Color::Name::green)),
                 w::text("Tasks").font(Font::style(TextStyle::headline)), w::spacer(),
                 w::text(std::to_string(open)).font(Font::style(TextStyle::caption)).foreground(Hierarchy::secondary)}),
      std::move(rows));
}

w::WidgetConfiguration TasksWidget::body() const {
  return w::staticConfiguration(
      kind, TasksWidgetProvider{},
      [](const TasksWidgetEntry& entry, const w::WidgetEnvironment&) { return tasksWidgetView(entry); }, "Kivo Tasks",
      "Track your tasks with Kivo.", kFamilies);
}

// ---- Focus

FocusWidgetEntry FocusWidgetProvider::placeholder(const w::TimelineProviderContext&) const {
  return {w::widgetNow(), false, 0, std::nullopt};
}

void FocusWidgetProvider::getSnapshot(const w::TimelineProviderContext&,
                                      std::function<void(FocusWidgetEntry)> completion) const {
  completion(focusEntry());
}

void FocusWidgetProvider::getTimeline(const w::TimelineProviderContext&,
                                      std::function<void(w::Timeline<FocusWidgetEntry>)> completion) const {
  FocusWidgetEntry entry = focusEntry();
  const auto policy = reloadAfter(entry, reloadInterval);
  completion(w::Timeline<FocusWidgetEntry>{{std::move(entry)}, policy});
}

// Cuts to whole minutes and shows hours only from 3600 seconds on: 59.9 gives "0m", 3599 gives
// "59m" and 3725 gives "1h 2m", as 3725 % 3600 = 125 and 125 / 60 = 2.
std::string formatFocusDuration(double seconds) {
  // Truncation toward zero, saturated: a conversion outside the 64-bit range is undefined in C++.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  std::int64_t s = 0;
  // Tested first because every comparison with NaN is false, so it would otherwise reach the cast.
  if (std::isnan(seconds)) {
    s = 0;
  } else if (seconds >= limit) {
    // The limit is inclusive, since 2^63 is one more than the largest 64-bit value. Positive
    // infinity also ends here and prints as "2562047788015215h 30m".
    s = std::numeric_limits<std::int64_t>::max();
  } else if (seconds < -limit) {
    // Here the limit itself is excluded: -2^63 fits into 64 bits and may go through the cast.
    s = std::numeric_limits<std::int64_t>::min();
  } else {
    s = static_cast<std::int64_t>(seconds);
  }
  const std::int64_t minutes = (s % 3600) / 60;
  if (s < 3600) return std::to_string(minutes) + "m";
  return std::to_string(s / 3600) + "h " + std::to_string(minutes) + "m";
}

// When focus isn't active, the entry's name and duration are ignored, even if they are set.
View focusWidgetView(const FocusWidgetEntry& entry) {
  const bool active = entry.isFocusActive;
  std::vector<View> header = {
      active ? w::symbol("moon.fill").foreground(Color::named(Color::Name::purple))
             : w::symbol("sun.max").foreground(Color::named(Color::Name::yellow)),
      w::text("Focus").font(Font::style(TextStyle::headline)),
      w::spacer(),
  };
  // The padding makes room inside the tinted rectangle, and the clip comes last to round that
  // rectangle into a capsule.
  if (active) {
    header.push_back(w::text("Active")
                         .font(Font::style(TextStyle::caption2))
                         .padding(Edges::horizontal, 6)
                         .padding(Edges::vertical, 2)
                         .background(w::shape(Shape::rectangle()).filled(Color::named(Color::Name::purple, 0.2)))
                         .clipShape(Shape::capsule()));
  }
  View body;
  if (active) {
    std::vector<View> lines;
    // Only an absent name drops the line; one that is present but empty still adds it. The
    // duration follows in either case.
    if (entry.sessionName) {
      lines.push_back(
          w::text(*entry.sessionName).font(Font::style(TextStyle::subheadline).withWeight(FontWeight::medium)));
    }
    lines.push_back(w::text(formatFocusDuration(entry.focusDuration))
                        .font(Font::style(TextStyle::title2).bold())
                        .foreground(Color::named(Color::Name::purple)));
    body = w::vstack(Alignment::leading, 4, std::move(lines));
  } else {
    body = w::text("No active focus session").font(Font::style(TextStyle::caption)).foreground(Hierarchy::secondary);
  }
  // The shared layout expects a list, so the body goes in as its only row.
  std::vector<View> rows;
  rows.push_back(std::move(body));
  return listLayout(w::hstack(Alignment::center, std::nullopt, std::move(header)), std::move(rows));
}

w::WidgetConfiguration FocusWidget::body() const {
  return w::staticConfiguration(
      kind, FocusWidgetProvider{},
      [](const FocusWidgetEntry& entry, const w::WidgetEnvironment&) { return focusWidgetView(entry); }, "Kivo Focus",
      "Track your focus sessions.", kFamilies);
}

}  // namespace pellory
