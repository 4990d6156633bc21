// Decodes arbitrary bytes as a companion state snapshot (platform state, screen stream, model
// routes, autonomy aggregate and every record nested in them) under the wire's coder settings,
// with the decoder clock fixed on a whole second so that stamped defaults survive the wire's
// whole-second dates. Whatever decodes must encode, read back equal, and encode the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/state/companion_state.h"
#include "KivoProtocol/wire/envelope.h"

namespace {

kivo::KivoState decodeAtFixedTime(std::string_view json) {
  static const support::ManualClock clock(support::Date::fromTimeIntervalSince1970(1746093600));
  support::json::DecoderSettings settings = kivo::wireDecoderSettings;
  settings.clock = &clock;
  return support::json::decode<kivo::KivoState>(json, settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kivo::KivoState state;
  try {
    state = decodeAtFixedTime(input);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = kivo::encodeWire(state);
  const kivo::KivoState again = decodeAtFixedTime(once);
  if (!(again == state)) std::abort();
  if (kivo::encodeWire(again) != once) std::abort();
  return 0;
}
