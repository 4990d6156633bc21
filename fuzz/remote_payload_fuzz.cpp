// Decodes arbitrary plaintext as a remote payload, as a sealed box's contents would be. Whatever
// decodes must encode, and encoding is stable from then on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/remote/remote_packet.h"
#include "Support/json/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kivo::RemotePayload payload;
  try {
    payload = kivo::decodeRemotePayload(input);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string once = kivo::encodeRemotePayload(payload);
  const kivo::RemotePayload again = kivo::decodeRemotePayload(once);
  if (!(again == payload) || kivo::encodeRemotePayload(again) != once) std::abort();
  return 0;
}
