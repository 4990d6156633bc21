// Feeds arbitrary bytes to the peer ID unarchiver; whatever it takes must archive back to the
// very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Platform/multipeer/peer_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::multipeer::MCPeerID;
  const std::span<const std::uint8_t> bytes(data, size);
  auto peer = MCPeerID::unarchive(bytes);
  if (peer.ok()) {
    auto again = peer->archive();
    if (!again.ok() || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end())) std::abort();
  }
  return 0;
}
