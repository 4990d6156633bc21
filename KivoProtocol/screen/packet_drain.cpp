#include "KivoProtocol/screen/packet_drain.h"

#include <exception>

#include "Support/json/error.h"

namespace kivo {

void drainScreenStreamPackets(KivoScreenStreamBuffer& buffer,
                              const std::function<void(KivoScreenStreamFramePacket&&)>& onPacket,
                              const std::function<void(const std::string& description)>& onFailure) {
  for (;;) {
    std::optional<KivoScreenStreamFramePacket> packet;
    const std::size_t before = buffer.size();
    try {
      packet = KivoScreenStreamCodec::decodePacket(buffer);
    } catch (const support::DomainError& refused) {
      // Only the preamble is refused with a domain error, and it leaves the buffer as it was.
      buffer.clear();
      onFailure(refused.sentence());
      return;
    } catch (const std::exception& undecodable) {
      onFailure(undecodable.what());
      // A header that does not decode leaves with its packet; anything that consumed nothing
      // would fail the same way again.
      if (buffer.size() < before) continue;
      buffer.clear();
      return;
    }
    if (!packet) return;
    onPacket(std::move(*packet));
  }
}

}  // namespace kivo
