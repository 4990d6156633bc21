// Feeds arbitrary bytes, arbitrarily split, into a screen-stream reader's buffer and cuts them
// with the codec until it returns nothing or fails, then once more through the drain rule the
// receivers use. Every packet that comes out must make the same packet again. Nothing may
// crash, leak or read out of bounds, and the buffer never holds more than one packet's worth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoProtocol/screen/packet_drain.h"

namespace {

using kivo::KivoScreenStreamBuffer;
using kivo::KivoScreenStreamCodec;
using kivo::KivoScreenStreamFramePacket;

void remakes(const KivoScreenStreamFramePacket& packet) {
  const support::Bytes bytes = KivoScreenStreamCodec::makePacketData(packet);
  KivoScreenStreamBuffer again;
  again.append(bytes);
  const auto back = KivoScreenStreamCodec::decodePacket(again);
  if (!back || !(*back == packet) || !again.empty()) std::abort();
}

// Appends the input in pieces sized by `splits`, calling `cut` after each piece; stops early
// when `cut` says so.
template <class Cut>
void feed(std::span<const std::uint8_t> input, std::span<const std::uint8_t> splits, Cut&& cut) {
  KivoScreenStreamBuffer buffer;
  std::size_t offset = 0;
  std::size_t split = 0;
  while (offset < input.size()) {
    const std::size_t wanted = splits.empty() ? input.size() : 1 + splits[split++ % splits.size()] * 7;
    const std::size_t count = std::min(wanted, input.size() - offset);
    buffer.append(input.data() + offset, count);
    offset += count;
    if (!cut(buffer)) return;
    constexpr std::size_t largestPacket = KivoScreenStreamCodec::preambleSize +
                                          KivoScreenStreamCodec::maximumHeaderBytes +
                                          KivoScreenStreamCodec::maximumPayloadBytes;
    if (buffer.size() > largestPacket) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t splitCount = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::span<const std::uint8_t> splits(data + 1, splitCount);
  const std::span<const std::uint8_t> input(data + 1 + splitCount, size - 1 - splitCount);

  feed(input, splits, [](KivoScreenStreamBuffer& buffer) {
    try {
      while (auto packet = KivoScreenStreamCodec::decodePacket(buffer)) remakes(*packet);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  feed(input, splits, [](KivoScreenStreamBuffer& buffer) {
    kivo::drainScreenStreamPackets(
        buffer, [](KivoScreenStreamFramePacket&& packet) { remakes(packet); }, [](const std::string&) {});
    return true;
  });
  return 0;
}
