// Decodes arbitrary bytes as a screen-stream frame header under the packet codec's coder
// settings. Whatever decodes must encode, and encoding is stable from then on:
// encode(decode(encode(x))) == encode(x), and the second decoding equals the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/screen/frame_header.h"
#include "KivoProtocol/screen/packet_codec.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::KivoScreenStreamCodec;
  using kivo::KivoScreenStreamFrameHeader;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  KivoScreenStreamFrameHeader header;
  try {
    header = support::json::decode<KivoScreenStreamFrameHeader>(input, KivoScreenStreamCodec::decoderSettings);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = support::json::encode(header, KivoScreenStreamCodec::encoderSettings);
  const auto back = support::json::decode<KivoScreenStreamFrameHeader>(once, KivoScreenStreamCodec::decoderSettings);
  const std::string twice = support::json::encode(back, KivoScreenStreamCodec::encoderSettings);
  if (once != twice || !(back == header)) std::abort();
  return 0;
}
