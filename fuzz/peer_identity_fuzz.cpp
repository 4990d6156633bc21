// Feeds arbitrary bytes to the peer identity decoder; whatever it takes must encode and decode
// back to the same value, and the derived fingerprint and format check must not fail on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoTransport/peer/peer_identity.h"
#include "Support/json/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::transport::KivoPeerIdentity;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KivoPeerIdentity identity;
  try {
    identity = kivo::transport::decodeKivoPeerIdentity(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  if (kivo::transport::decodeKivoPeerIdentity(kivo::transport::encodeKivoPeerIdentity(identity)) != identity)
    std::abort();
  (void)identity.shortFingerprint();
  (void)identity.hasValidFormat();
  return 0;
}
