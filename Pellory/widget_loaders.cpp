/*
 * Each loader reads one key as raw bytes and hands them to a decoder as text. Absent data and a
 * failed decode end in the same empty optional, which all but the snapshot loader replace with a
 * fallback. The suite name sits in a function-local static, so a later change of bundle identifier
 * goes unseen, while a replaced suite opener takes effect at the next read.
 */
#include "Pellory/widget_loaders.h"

#include <string_view>

#include "Pellory/widget_defaults.h"
#include "Platform/widgets/widget_environment.h"

namespace pellory {
namespace {

// A view without a copy: the bytes must outlive it, as each loader's local does during decoding.
std::string_view asText(const support::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The data value under `key` in the suite named once per loader.
std::optional<support::Bytes> read(const std::string& suite, std::string_view key) {
  return widgetDefaults(suite).data(key);
}

}  // namespace

std::optional<kivo::KivoWidgetSnapshot> loadWidgetSnapshot() {
  static const std::string suite = widgetAppGroupIdentifier();
  const auto bytes = read(suite, kivo::widgetSnapshotKey);
  if (!bytes) return std::nullopt;
  return kivo::decodeWidgetSnapshot(asText(*bytes));
}

std::vector<kivo::MemoryItem> welcomeMemories(support::Date now) {
  return {
      kivo::MemoryItem{support::Uuid::random(), "Welcome to Kivo!", now, "system"},
      kivo::MemoryItem{support::Uuid::random(), "Your memories will appear here", now.addingTimeInterval(-3600),
                       "info"},
  };
}

std::vector<kivo::MemoryItem> loadMemories() {
  static const std::string suite = widgetAppGroupIdentifier();
  const auto bytes = read(suite, kivo::memoryWidgetKey);
  auto memories = bytes ? kivo::decodeMemoryItems(asText(*bytes)) : std::nullopt;
  // A stored empty array decodes to an empty list, which is kept; only a missing or rejected value
  // brings the welcome memories.
  if (!memories) return welcomeMemories(platform::widgets::widgetNow());
  // The size test matters: resizing a shorter list would pad it with blank memories.
  if (memories->size() > maximumMemoriesShown) memories->resize(maximumMemoriesShown);
  return std::move(*memories);
}

std::vector<kivo::TaskItem> welcomeTasks() {
  return {kivo::TaskItem{support::Uuid::random(), "Welcome task", false, 1, std::nullopt}};
}

// The list is not cut to the rows shown, because the view counts open tasks over all of them.
std::vector<kivo::TaskItem> loadTasks() {
  static const std::string suite = widgetAppGroupIdentifier();
  const auto bytes = read(suite, kivo::tasksWidgetKey);
  auto tasks = bytes ? kivo::decodeTaskItems(asText(*bytes)) : std::nullopt;
  if (!tasks) return welcomeTasks();
  return std::move(*tasks);
}

kivo::FocusWidgetData::FocusData loadFocusData() {
  static const std::string suite = widgetAppGroupIdentifier();
  const auto bytes = read(suite, kivo::focusWidgetKey);
  auto focus = bytes ? kivo::decodeFocusData(asText(*bytes)) : std::nullopt;
  return focus.value_or(kivo::FocusWidgetData::FocusData{false, 0, std::nullopt});
}

}  // namespace pellory
