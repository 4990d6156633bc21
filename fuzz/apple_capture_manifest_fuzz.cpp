// Feeds arbitrary bytes to the attachment-export manifest check: one retained PNG or a refusal.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "Brannic/workers/apple/app_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    brannic::parseCaptureManifest(bytes, "UDID-1");
  } catch (const std::exception&) {}
  return 0;
}
