// Feeds arbitrary bytes to the transport hub's receive path, over fakes of both paths: once as a
// received envelope on each path, then as remote screen-stream chunks cut where the input says,
// with the sending peer optionally leaving and coming back between chunks. Each envelope ends
// in exactly one envelope or one error; every frame must make the same packet again; and the
// stream's buffer never holds more than one packet at the codec's limits plus one chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoTransport/peer/transport_hub.h"
#include "KivoTransport/peer/transport_hub_test_support.h"
#include "Platform/log/unified_log.h"

namespace {

using kivo::KivoScreenStreamBuffer;
using kivo::KivoScreenStreamCodec;
using kivo::KivoScreenStreamFramePacket;
using kivo::transport::KivoTransport;
using platform::multipeer::MCPeerID;
using platform::multipeer::MCSessionState;

constexpr std::size_t largestPacket = KivoScreenStreamCodec::preambleSize + KivoScreenStreamCodec::maximumHeaderBytes +
                                      KivoScreenStreamCodec::maximumPayloadBytes;

void remakes(const KivoScreenStreamFramePacket& packet) {
  const support::Bytes bytes = KivoScreenStreamCodec::makePacketData(packet);
  KivoScreenStreamBuffer again;
  again.append(bytes);
  const auto back = KivoScreenStreamCodec::decodePacket(again);
  if (!back || !(*back == packet) || !again.empty()) std::abort();
}

}  // namespace

// data[0]: bits 0-2 the number of split bytes that follow, bit 3 "the peer leaves after each
// chunk whose split byte is odd". Then the split bytes, then the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t splitCount = std::min<std::size_t>(data[0] & 7, size - 1);
  const bool peerLeaves = (data[0] & 8) != 0;
  const std::span<const std::uint8_t> splits(data + 1, splitCount);
  const std::span<const std::uint8_t> input(data + 1 + splitCount, size - 1 - splitCount);

  platform::log::LogCapture log;  // keeps decode failures out of the journal
  auto mpc = std::make_shared<kivo::transport::testing::FakeMultipeerPath>();
  auto link = std::make_shared<kivo::transport::testing::FakeRemotePath>();
  auto hub = KivoTransport::create(mpc, link);
  int outcomes = 0;
  hub->onReceiveEnvelopeWithTransport = [&](kivo::WireEnvelope, MCPeerID, KivoTransport::Transport) { ++outcomes; };
  hub->onError = [&](std::string) { ++outcomes; };
  hub->onScreenStreamFrame = [](KivoScreenStreamFramePacket packet, MCPeerID) { remakes(packet); };

  const MCPeerID peer("Fuzz Peer");
  const support::Bytes bytes(input.begin(), input.end());
  mpc->receive(bytes, peer);
  link->receive(bytes, peer);
  if (outcomes != 2) std::abort();

  hub->onError = [](std::string) {};
  link->connect(peer);
  const std::string channel(KivoScreenStreamCodec::channelName);
  const std::string key = KivoTransport::peerKey(peer) + "|" + channel + "|remote";
  std::size_t offset = 0;
  std::size_t split = 0;
  while (offset < input.size()) {
    const std::uint8_t splitByte = splits.empty() ? 0 : splits[split++ % splits.size()];
    const std::size_t wanted = splits.empty() ? input.size() : 1 + splitByte * 7;
    const std::size_t count = std::min(wanted, input.size() - offset);
    link->receiveStream(support::Bytes(input.begin() + static_cast<std::ptrdiff_t>(offset),
                                       input.begin() + static_cast<std::ptrdiff_t>(offset + count)),
                        channel, peer);
    offset += count;
    if (hub->remoteStreamBufferedBytes(key) > largestPacket + count) std::abort();
    if (peerLeaves && (splitByte & 1) != 0) {
      link->disconnect(peer);
      if (!hub->remoteStreamBufferKeys().empty()) std::abort();
      link->connect(peer);
    }
  }
  return 0;
}
