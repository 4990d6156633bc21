// Decodes arbitrary bytes as a tool execution receipt, with the plain and the wire coder, as a
// replay record's reader meets one. Whatever decodes must survive an encoding round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/receipts/tool_execution_receipt.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

template <class T>
void checkRoundTrip(std::string_view text, const support::json::EncoderSettings& encoder,
                    const support::json::DecoderSettings& decoder) {
  T value;
  try {
    value = support::json::decode<T>(text, decoder);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const T again = support::json::decode<T>(support::json::encode(value, encoder), decoder);
  if (!(again == value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRoundTrip<kivo::KivoToolExecutionReceipt>(text, {}, {});
  checkRoundTrip<kivo::KivoToolExecutionReceipt>(text, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
