// Decodes arbitrary bytes as an operator session, the record companions read from every state
// snapshot that carries one, under the plain coder and the wire coder. A session that decodes
// must encode, and read back from its own encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/operator/operator_session.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

bool tryDecode(std::string_view json, const support::json::DecoderSettings& settings, kivo::KivoOperatorSession& out) {
  try {
    support::json::decode(json, out, settings);
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

void checkRoundTrip(std::string_view json, const support::json::EncoderSettings& encoder,
                    const support::json::DecoderSettings& decoder) {
  kivo::KivoOperatorSession session;
  if (!tryDecode(json, decoder, session)) return;
  // Everything JSON can hold decodes to finite numbers and valid text, so encoding cannot fail.
  const std::string written = support::json::encode(session, encoder);
  kivo::KivoOperatorSession again;
  if (!tryDecode(written, decoder, again) || !(again == session)) std::abort();
  if (support::json::encode(again, encoder) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(json, {}, {});
  checkRoundTrip(json, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
