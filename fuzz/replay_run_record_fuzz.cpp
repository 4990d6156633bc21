// Decodes arbitrary bytes as a replay run record, with the plain and the wire coder, as the host
// application reads a stored one. Whatever decodes must survive an encoding round trip, and its
// summary must be computed, encoded and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/receipts/replay_run_record.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

void check(std::string_view text, const support::json::EncoderSettings& encoder,
           const support::json::DecoderSettings& decoder) {
  kivo::KivoReplayRunRecord record;
  try {
    record = support::json::decode<kivo::KivoReplayRunRecord>(text, decoder);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const auto again = support::json::decode<kivo::KivoReplayRunRecord>(support::json::encode(record, encoder), decoder);
  if (!(again == record)) __builtin_trap();

  const kivo::KivoReplayRunSummary summary = record.summary();
  const auto summaryAgain =
      support::json::decode<kivo::KivoReplayRunSummary>(support::json::encode(summary, encoder), decoder);
  if (!(summaryAgain == summary)) __builtin_trap();
  if (summary.toolNames->size() > kivo::KivoReplayRunRecord::maxSummaryToolNames) __builtin_trap();
  if (summary.executionRoutes &&
      summary.executionRoutes->size() > kivo::KivoReplayRunRecord::maxSummaryExecutionRoutes) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, {}, {});
  check(text, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
