// Cuts arbitrary text into markdown segments and builds its receipt diff preview. Nothing may
// crash or leak, and the preview keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoProtocol/surfaces/diff_preview.h"
#include "KivoProtocol/surfaces/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto segments = kivo::KivoMarkdown::segments(text);
  if (!text.empty() && segments.empty() && text.find("```") == std::string_view::npos &&
      text.find("~~~") == std::string_view::npos) {
    std::abort();
  }
  if (const auto preview = kivo::KivoReceiptDiffPreview::make(text)) {
    if (preview->lines().size() > kivo::KivoReceiptDiffPreview::kLineLimit) std::abort();
  }
  return 0;
}
