// Feeds arbitrary bytes to the repository summary's strict reader, as a companion meets one in
// its platform state. Whatever it accepts must be valid, must be written again by the strict
// writer, and must read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/receipts/repo_intelligence_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto summary = kivo::KivoRepoIntelligenceSummary::decodeStrict(text);
  if (!summary) return 0;
  if (!summary->isValid()) __builtin_trap();
  const auto written = summary->encodeStrict();
  if (!written) __builtin_trap();
  const auto again = kivo::KivoRepoIntelligenceSummary::decodeStrict(*written);
  if (!again || !(*again == *summary)) __builtin_trap();
  return 0;
}
