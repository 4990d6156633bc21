// Decodes arbitrary bytes as each of the four widget keys' stored forms, as the widgets read
// what the host application stored. A value that reads must encode to a form that reads back
// the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/widgets/widget_items.h"
#include "KivoProtocol/widgets/widget_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  if (const auto snapshot = kivo::decodeWidgetSnapshot(json)) {
    if (kivo::decodeWidgetSnapshot(kivo::encodeWidgetSnapshot(*snapshot)) != snapshot) __builtin_trap();
  }
  if (const auto memories = kivo::decodeMemoryItems(json)) {
    if (kivo::decodeMemoryItems(kivo::encodeMemoryItems(*memories)) != memories) __builtin_trap();
  }
  if (const auto tasks = kivo::decodeTaskItems(json)) {
    if (kivo::decodeTaskItems(kivo::encodeTaskItems(*tasks)) != tasks) __builtin_trap();
  }
  if (const auto focus = kivo::decodeFocusData(json)) {
    if (kivo::decodeFocusData(kivo::encodeFocusData(*focus)) != focus) __builtin_trap();
  }
  return 0;
}
