/*
 * Converts the widget records to their stored JSON and back with the codec's default settings. The
 * three readers share one helper that turns a decoding error into an empty result, so callers test
 * the optional and need no exception handling.
 */
#include "KivoProtocol/widgets/widget_items.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(MemoryItem);
SUPPORT_JSON_DEFINE(TaskItem);

namespace FocusWidgetData {
// Defined inside the namespace in which the header declares it.
SUPPORT_JSON_DEFINE(FocusData);
}  // namespace FocusWidgetData

namespace {

template <class T>
std::optional<T> decodeOrNothing(std::string_view json) {
  try {
    return support::json::decode<T>(json);
  } catch (const support::json::DecodingError&) {
    // The reason for the failure is dropped here. Exceptions of other types pass through to the
    // caller.
    return std::nullopt;
  }
}

}  // namespace

std::string encodeMemoryItems(const std::vector<MemoryItem>& items) { return support::json::encode(items); }

std::optional<std::vector<MemoryItem>> decodeMemoryItems(std::string_view json) {
  return decodeOrNothing<std::vector<MemoryItem>>(json);
}

std::string encodeTaskItems(const std::vector<TaskItem>& items) { return support::json::encode(items); }

std::optional<std::vector<TaskItem>> decodeTaskItems(std::string_view json) {
  return decodeOrNothing<std::vector<TaskItem>>(json);
}

std::string encodeFocusData(const FocusWidgetData::FocusData& focus) { return support::json::encode(focus); }

std::optional<FocusWidgetData::FocusData> decodeFocusData(std::string_view json) {
  return decodeOrNothing<FocusWidgetData::FocusData>(json);
}

}  // namespace kivo
