// What the Memory, Tasks and Focus widgets read: one app-group defaults value per key, UTF-8 JSON
// held as data, written by the host application. A list is read whole or not at all (one bad
// element rejects it); each record also encodes to exactly the form the widgets read.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

inline constexpr std::string_view memoryWidgetKey = "kivo_memory_widget";
inline constexpr std::string_view tasksWidgetKey = "kivo_tasks_widget";
inline constexpr std::string_view focusWidgetKey = "kivo_focus_widget";

struct MemoryItem {
  support::Uuid id;
  std::string text;
  support::Date timestamp;
  std::string category;

  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};
BOOST_DESCRIBE_STRUCT(MemoryItem, (), (id, text, timestamp, category))
SUPPORT_JSON_DECLARE(MemoryItem);

struct TaskItem {
  support::Uuid id;
  std::string title;
  bool isCompleted = false;
  std::int64_t priority = 0;
  std::optional<support::Date> dueDate = std::nullopt;

  friend bool operator==(const TaskItem&, const TaskItem&) = default;
};
BOOST_DESCRIBE_STRUCT(TaskItem, (), (id, title, isCompleted, priority, dueDate))
SUPPORT_JSON_DECLARE(TaskItem);

namespace FocusWidgetData {

struct FocusData {
  bool isActive = false;
  double duration = 0;
  std::optional<std::string> sessionName = std::nullopt;

  friend bool operator==(const FocusData&, const FocusData&) = default;
};
BOOST_DESCRIBE_STRUCT(FocusData, (), (isActive, duration, sessionName))
SUPPORT_JSON_DECLARE(FocusData);

}  // namespace FocusWidgetData

// The stored forms, and their readings: nothing for bytes that are not a valid stored form.
std::string encodeMemoryItems(const std::vector<MemoryItem>& items);
std::optional<std::vector<MemoryItem>> decodeMemoryItems(std::string_view json);
std::string encodeTaskItems(const std::vector<TaskItem>& items);
std::optional<std::vector<TaskItem>> decodeTaskItems(std::string_view json);
std::string encodeFocusData(const FocusWidgetData::FocusData& focus);
std::optional<FocusWidgetData::FocusData> decodeFocusData(std::string_view json);

}  // namespace kivo
