// Feeds arbitrary bytes to the capture PNG check: the decoder must stay within its limits and
// refuse anything but one bounded image that decodes completely.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "Brannic/workers/apple/app_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    brannic::checkCapturePNG(std::span<const std::uint8_t>(data, size));
  } catch (const std::exception&) {}
  return 0;
}
