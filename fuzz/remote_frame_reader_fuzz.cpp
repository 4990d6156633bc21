// Feeds arbitrary bytes, in arbitrary receive sizes, into the remote link's frame reader, once
// as an unkeyed connection and once as a keyed one. Decoded handshake packets go through the
// host's and the client's proof steps with a fixed token; sealed packets go through a keyed
// channel's open. Nothing may crash, leak or read out of bounds; a refusal ends the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"

namespace {

constexpr std::string_view token = "fuzzing-token-of-enough-length";

void throughHandshake(const kivo::RemotePacket& packet, kivo::RemoteSealedChannel& channel) {
  using kivo::RemoteCrypto;
  if (const auto* hello = std::get_if<kivo::RemoteClientHello>(&packet)) {
    const support::Bytes serverNonce(32, 0x5A);
    const auto key = RemoteCrypto::deriveSessionKey(token, hello->clientNonce, serverNonce);
    (void)RemoteCrypto::makeProof(key, RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, hello->sessionID,
                                                                     hello->clientNonce, serverNonce));
  } else if (const auto* serverHello = std::get_if<kivo::RemoteServerHello>(&packet)) {
    const support::Bytes clientNonce(32, 0xA5);
    const auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverHello->serverNonce);
    (void)RemoteCrypto::isValidProof(serverHello->proof, key,
                                     RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, support::Uuid(),
                                                                   clientNonce, serverHello->serverNonce));
  } else if (const auto* proof = std::get_if<kivo::RemoteClientProof>(&packet)) {
    (void)RemoteCrypto::isValidProof(proof->proof, support::Bytes(32, 1), support::Bytes(106, 2));
  } else if (const auto* sealed = std::get_if<kivo::RemoteSealed>(&packet)) {
    try {
      (void)channel.open(sealed->sequence, sealed->payload);
    } catch (const std::exception&) {}
  }
}

void readAll(std::span<const std::uint8_t> input, std::span<const std::uint8_t> splits, bool keyed) {
  kivo::RemoteFrameReader reader;
  kivo::RemoteSealedChannel channel;
  if (keyed) channel.installSessionKey(kivo::RemoteCrypto::deriveSessionKey(token, {}, {}));
  std::size_t offset = 0;
  std::size_t split = 0;
  for (;;) {
    const auto request = reader.request();
    // A receive delivers at least the minimum, unless the stream ends first.
    std::size_t extra = splits.empty() ? 0 : splits[split++ % splits.size()];
    std::size_t count = std::min(request.minimum + extra % 3, request.maximum);
    const bool atEnd = input.size() - offset <= count;
    count = std::min(count, input.size() - offset);
    const auto step = reader.take(input.subspan(offset, count), atEnd, false, keyed);
    offset += count;
    if (step.packet) throughHandshake(*step.packet, channel);
    if (step.next != kivo::RemoteFrameReader::Next::readMore) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t splitCount = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::span<const std::uint8_t> splits(data + 1, splitCount);
  const std::span<const std::uint8_t> input(data + 1 + splitCount, size - 1 - splitCount);
  readAll(input, splits, false);
  readAll(input, splits, true);
  return 0;
}
