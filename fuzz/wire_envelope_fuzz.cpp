// Decodes arbitrary bytes as a wire envelope with an opaque payload. Whatever decodes must encode,
// and encoding is stable from then on: encode(decode(encode(x))) == encode(x).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/wire/envelope.h"
#include "Support/json/value.h"

using Message = kivo::Envelope<support::json::Value>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Message message;
  try {
    message = kivo::decodeWire<Message>(input);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = kivo::encodeWire(message);
  const std::string twice = kivo::encodeWire(kivo::decodeWire<Message>(once));
  if (once != twice) std::abort();
  return 0;
}
