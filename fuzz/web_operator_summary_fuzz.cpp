// Decodes arbitrary bytes as a web-operator summary (every browser record nested in it, the
// lenient WebMCP state included) under the wire's coder settings. Whatever decodes must encode,
// and encoding is stable from then on: encode(decode(encode(x))) == encode(x).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/web_operator_summary.h"
#include "KivoProtocol/wire/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kivo::KivoWebOperatorSummary summary;
  try {
    summary = kivo::decodeWire<kivo::KivoWebOperatorSummary>(input);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = kivo::encodeWire(summary);
  const std::string twice = kivo::encodeWire(kivo::decodeWire<kivo::KivoWebOperatorSummary>(once));
  if (once != twice) std::abort();
  // A decoded WebMCP state already holds within its limits.
  if (summary.webMCP && summary.webMCP->tools.size() > kivo::KivoWebMCPState::toolLimit) std::abort();
  return 0;
}
