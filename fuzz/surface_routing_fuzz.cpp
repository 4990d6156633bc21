// Routes arbitrary text as a typed request (the first byte picks the three state flags), and
// checks the linear removal of embedded documents against the ICU pattern it stands for: both
// must give the same text. Inputs for the pattern are kept short, as the pattern is quadratic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/embedded_document.h"
#include "KivoProtocol/surfaces/routing_policy.h"
#include "Support/text/regular_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto r = kivo::KivoSurfaceRoutingPolicy::recommendation(text, flags & 1, flags & 2, flags & 4);
  if (r.reason.empty()) std::abort();

  if (text.size() <= 4096) {
    static const support::text::RegularExpression pattern(kivo::surfaces::kEmbeddedDocumentPattern);
    if (kivo::surfaces::removeEmbeddedDocuments(text) != pattern.replaceAll(text, " ")) std::abort();
  }
  return 0;
}
