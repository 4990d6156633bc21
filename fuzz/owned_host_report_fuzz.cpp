// Decodes arbitrary bytes as an owned host's operation report. A report that decodes has passed
// every rule: its mean repeats its sum over its count, and its encoding decodes to an equal report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_host_report.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto report = support::json::decode<kivo::KivoOwnedHostReport>(text);
    const auto& summary = report.report;
    if (summary.mean.numerator != summary.sum || summary.mean.denominator != summary.count) __builtin_trap();
    if (summary.count < 1 || summary.count > 4096 || summary.minimum > summary.maximum) __builtin_trap();
    if (!(support::json::decode<kivo::KivoOwnedHostReport>(support::json::encode(report)) == report)) {
      __builtin_trap();
    }
  } catch (const kivo::KivoOwnedHostReadError&) {
  } catch (const support::json::DecodingError&) {}
  return 0;
}
