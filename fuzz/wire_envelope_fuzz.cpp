// Decodes arbitrary bytes as a wire message the way the peer transport does (intent, event or
// state envelope by its top-level "kind", payload read in full). Whatever decodes must encode, and
// encoding is stable from then on: encode(decode(encode(x))) == encode(x).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/wire/wire_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kivo::WireEnvelope message;
  try {
    message = kivo::decodeWire<kivo::WireEnvelope>(input);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = kivo::encodeWire(message);
  const kivo::WireEnvelope again = kivo::decodeWire<kivo::WireEnvelope>(once);
  if (kivo::encodeWire(again) != once) std::abort();
  return 0;
}
