// Decodes arbitrary bytes as a workpad state, with the plain and the wire coder and a fixed
// decoding clock, as the autonomy aggregate's reader meets one inside a state snapshot. Whatever
// decodes must write out and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/artifacts/workpad.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

const support::ManualClock& fixedClock() {
  static const support::ManualClock clock(support::Date::fromTimeIntervalSinceReferenceDate(700'000'000));
  return clock;
}

void checkRoundTrip(std::string_view text, const support::json::EncoderSettings& encoder,
                    support::json::DecoderSettings decoder) {
  decoder.clock = &fixedClock();
  kivo::KivoWorkpadState value;
  try {
    value = support::json::decode<kivo::KivoWorkpadState>(text, decoder);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const auto again = support::json::decode<kivo::KivoWorkpadState>(support::json::encode(value, encoder), decoder);
  if (!(again == value)) __builtin_trap();
  (void)value.hasContent(value.activePageID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(text, {}, {});
  checkRoundTrip(text, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
