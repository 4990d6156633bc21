// Reads arbitrary bytes as a local model's configuration document. The context limit is either
// absent or a positive token count; nothing may crash, throw or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoProtocol/surfaces/context_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto limit = kivo::KivoMLXContextMetadata::contextLimit(document);
  if (limit && *limit < 1) std::abort();
  return 0;
}
