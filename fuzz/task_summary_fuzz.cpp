// Decodes arbitrary bytes as an autonomy task summary, with the plain and the wire coder, as the
// owned-host task row and the state snapshot reader meet one. Whatever decodes must survive an
// encoding round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/autonomy/task_summary.h"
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
  checkRoundTrip<kivo::KivoAutonomyTaskSummary>(text, {}, {});
  checkRoundTrip<kivo::KivoAutonomyTaskSummary>(text, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
