// Decodes arbitrary bytes as a receipt evidence bundle, with the plain and the wire coder, as the
// host application reads one back from disk. Whatever decodes must survive an encoding round
// trip and project its reference.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/receipts/receipt_evidence_bundle.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

void checkRoundTrip(std::string_view text, const support::json::EncoderSettings& encoder,
                    const support::json::DecoderSettings& decoder) {
  kivo::KivoReceiptEvidenceBundle bundle;
  try {
    bundle = support::json::decode<kivo::KivoReceiptEvidenceBundle>(text, decoder);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const auto again =
      support::json::decode<kivo::KivoReceiptEvidenceBundle>(support::json::encode(bundle, encoder), decoder);
  if (!(again == bundle)) __builtin_trap();
  if (!(again.reference() == bundle.reference())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(text, {}, {});
  checkRoundTrip(text, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  return 0;
}
