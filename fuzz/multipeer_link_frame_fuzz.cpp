// Feeds arbitrary bytes, in receive sizes taken from the first byte, into a multipeer link's
// frame reader: the first frame as the other side's hello (before the handshake), every later
// one as a sealed frame under fixed keys (after it). Nothing may crash, leak or read out of
// bounds; a refusal ends the link.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/multipeer/frame_reader.h"
#include "Platform/multipeer/link_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::multipeer;
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  static const LinkHandshake handshake(MCPeerID("Fuzz").archive().value());
  LinkCipher cipher(platform::crypto::SecretBytes(32, 0x11), platform::crypto::SecretBytes(32, 0x22));
  FrameReader reader(4096);
  bool handshakeDone = false;
  for (std::size_t at = 1; at < size; at += chunk) {
    reader.append(std::span<const std::uint8_t>(data + at, std::min(chunk, size - at)));
    while (auto frame = reader.next()) {
      if (!handshakeDone) {
        (void)handshake.complete(*frame, LinkRole::listener);
        handshakeDone = true;
      } else if (!cipher.open(*frame)) {
        return 0;
      }
    }
    if (reader.failed()) return 0;
  }
  return 0;
}
