// 1 MB carried in chunks of 4 KiB, 64 KiB and 1 MB through the remote link's sealed path, in
// memory: each chunk becomes a streamData payload, is sealed as the next sequence and framed as
// a `sealed` packet (what sendSealed writes), then read back through the frame reader and
// opened (what the read loop and openSealed do), the packet handed back to the reader as the
// read loop does. Three baselines in the same run: bare ChaCha20-Poly1305 seal+open of the raw
// chunks; of the link's own plaintexts (the JSON payloads, base64 inside); and the wire form's
// floor, every step the wire form itself requires done bare. Prints baseline/link time ratios
// (link throughput as a share of the baseline's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_packet.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"
#include "Platform/crypto/chacha_poly.h"
#include "Support/base64/base64.h"
#include "Support/base64/base64_into.h"
#include "bench/support/timings.h"

namespace bench {

namespace crypto = platform::crypto;

constexpr std::size_t kTotal = 1 << 20;
constexpr const char* kStream = "kivo.screen.stream.v1";

// kTotal bytes cut into chunks of `size` (the last one shorter when it does not divide).
std::vector<support::Bytes> makeChunks(std::size_t size) {
  std::vector<support::Bytes> chunks;
  for (std::size_t offset = 0; offset < kTotal; offset += size) {
    support::Bytes chunk(std::min(size, kTotal - offset));
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<std::uint8_t>((offset + i) * 2654435761u >> 13);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

const crypto::SecretBytes& sessionKey() {
  static const crypto::SecretBytes key = kivo::RemoteCrypto::deriveSessionKey(
      "benchmark-token-of-enough-length", support::Bytes(32, 1), support::Bytes(32, 2));
  return key;
}

void BM_RemoteLinkSealedPath(benchmark::State& state) {
  const auto chunks = makeChunks(static_cast<std::size_t>(state.range(0)));
  // One connection carries every iteration's megabyte, as a link carries a stream.
  kivo::RemoteSealedChannel sender;
  kivo::RemoteSealedChannel receiver;
  sender.installSessionKey(sessionKey());
  receiver.installSessionKey(sessionKey());
  kivo::RemoteFrameReader reader;
  for (auto _ : state) {
    std::size_t received = 0;
    for (const auto& chunk : chunks) {
      const std::optional<support::Bytes> frame = sender.sealFrame(kivo::RemoteStreamDataPayload{kStream, chunk});
      if (!frame) std::abort();
      const std::span<const std::uint8_t> bytes(frame->data(), frame->size());
      (void)reader.take(bytes.first(4), false, false, true);
      auto step = reader.take(bytes.subspan(4), false, false, true);
      if (!step.packet) std::abort();
      const auto& packet = std::get<kivo::RemoteSealed>(*step.packet);
      auto payload = receiver.open(packet.sequence, packet.payload);
      received += std::get<kivo::RemoteStreamDataPayload>(payload).payload.size();
      reader.recycle(std::move(step.packet));
    }
    if (received != kTotal) std::abort();
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
// 4 KiB, 64 KiB and 1 MB chunks.
#define CHUNK_SIZES Arg(4096)->Arg(64 * 1024)->Arg(1 << 20)
BENCHMARK(BM_RemoteLinkSealedPath)->CHUNK_SIZES->UseRealTime();

void sealOpenAll(benchmark::State& state, const std::vector<support::Bytes>& plaintexts) {
  const auto& key = sessionKey();
  std::size_t total = 0;
  for (const auto& p : plaintexts) total += p.size();
  for (auto _ : state) {
    std::uint64_t sequence = 0;
    std::size_t opened = 0;
    for (const auto& plaintext : plaintexts) {
      const auto ad = kivo::RemoteCrypto::sequenceBytes(++sequence);
      const auto box = crypto::chachaPolySeal(key, plaintext, ad);
      opened += crypto::chachaPolyOpen(key, box, ad).size();
    }
    if (opened != total) std::abort();
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_BareSealOpenRawChunks(benchmark::State& state) {
  sealOpenAll(state, makeChunks(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_BareSealOpenRawChunks)->CHUNK_SIZES->UseRealTime();

void BM_BareSealOpenLinkPlaintexts(benchmark::State& state) {
  std::vector<support::Bytes> plaintexts;
  for (const auto& chunk : makeChunks(static_cast<std::size_t>(state.range(0)))) {
    plaintexts.push_back(
        support::Bytes::fromString(kivo::encodeRemotePayload(kivo::RemoteStreamDataPayload{kStream, chunk})));
  }
  sealOpenAll(state, plaintexts);
}
BENCHMARK(BM_BareSealOpenLinkPlaintexts)->CHUNK_SIZES->UseRealTime();

// The text of a streamData payload around its chunk's base64, and of a sealed packet around its
// sequence and its box's base64, as the link's encoders write them (checked before timing).
struct WireTexts {
  std::string payloadHead;  // {"kind":"streamData","streamName":...,"payload":"
  std::string packetHead;   // {"kind":"sealed","sequence":
  std::string boxHead;      // ,"payload":"
  std::string tail;         // "}
};

WireTexts wireTexts() {
  WireTexts texts;
  const std::string empty = kivo::encodeRemotePayload(kivo::RemoteStreamDataPayload{kStream, {}});
  texts.payloadHead = empty.substr(0, empty.size() - 2);
  texts.packetHead = R"({"kind":"sealed","sequence":)";
  texts.boxHead = R"(,"payload":")";
  texts.tail = R"("})";
  return texts;
}

// The floor the wire form sets: per chunk, exactly the work its bytes require, done bare with
// the fastest primitives at hand and every buffer kept: the chunk written as escaped base64
// inside its payload text, that text sealed, the box written as escaped base64 inside the
// packet text behind its length; then the box's text cut out at its known place and decoded,
// opened, and the chunk's text cut out and decoded. No JSON is parsed, no nonce derived (one
// fixed nonce), no frame or chunk handed on, nothing allocated per chunk.
void BM_WireFormFloor(benchmark::State& state) {
  const auto chunks = makeChunks(static_cast<std::size_t>(state.range(0)));
  const auto& key = sessionKey();
  const WireTexts texts = wireTexts();
  const support::Bytes nonce(crypto::chachaPolyNonceSize, 7);
  std::string payloadText;
  support::Bytes box;
  support::Bytes frame;
  support::Bytes openedBox;
  support::Bytes plaintext;
  support::Bytes received;
  const auto append = [&frame](std::string_view text) { frame.insert(frame.end(), text.begin(), text.end()); };
  for (auto _ : state) {
    std::uint64_t sequence = 0;
    std::size_t total = 0;
    for (const auto& chunk : chunks) {
      const auto ad = kivo::RemoteCrypto::sequenceBytes(++sequence);
      payloadText.assign(texts.payloadHead);
      support::base64EncodeAppendEscapingSlash(chunk, payloadText);
      payloadText += texts.tail;
      crypto::chachaPolySealWithNonce(key, nonce, crypto::bytesOf(payloadText), ad, box);
      frame.assign(4, 0);
      append(texts.packetHead);
      const std::string sequenceText = std::to_string(sequence);
      append(sequenceText);
      append(texts.boxHead);
      support::base64EncodeAppendEscapingSlash(box, frame);
      append(texts.tail);

      const std::size_t boxStart = 4 + texts.packetHead.size() + sequenceText.size() + texts.boxHead.size();
      const std::string_view frameText(reinterpret_cast<const char*>(frame.data()), frame.size());
      if (!support::base64DecodeEscapedSlash(frameText.substr(boxStart, frame.size() - boxStart - texts.tail.size()),
                                             openedBox)) {
        std::abort();
      }
      crypto::chachaPolyOpen(key, openedBox, ad, plaintext);
      const std::string_view payload(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
      if (!support::base64DecodeEscapedSlash(
              payload.substr(texts.payloadHead.size(), payload.size() - texts.payloadHead.size() - texts.tail.size()),
              received)) {
        std::abort();
      }
      total += received.size();
    }
    if (total != kTotal) std::abort();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_WireFormFloor)->CHUNK_SIZES->UseRealTime();

// The floor's texts are the link's own, byte for byte.
void checkWireTexts() {
  const WireTexts texts = wireTexts();
  const support::Bytes chunk = makeChunks(4096).front();
  std::string payloadText = texts.payloadHead;
  support::base64EncodeAppendEscapingSlash(chunk, payloadText);
  payloadText += texts.tail;
  if (payloadText != kivo::encodeRemotePayload(kivo::RemoteStreamDataPayload{kStream, chunk})) std::abort();
  const support::Bytes box(100, 0xff);
  std::string packet = texts.packetHead + "12" + texts.boxHead;
  support::base64EncodeAppendEscapingSlash(box, packet);
  packet += texts.tail;
  const support::Bytes frame = kivo::makeRemoteSealedFrame(12, box);
  if (packet != std::string_view(reinterpret_cast<const char*>(frame.data()) + 4, frame.size() - 4)) std::abort();
}

}  // namespace bench

int main(int argc, char** argv) {
  bench::checkWireTexts();
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    for (const auto& [size, what] :
         {std::pair{"4096", "1 MB in 4 KiB chunks"}, std::pair{"65536", "1 MB in 64 KiB chunks"},
          std::pair{"1048576", "1 MB in 1 MB chunks"}}) {
      const std::string suffix = std::string("/") + size + "/real_time";
      timings.printRatio(what, "BM_BareSealOpenRawChunks" + suffix, "BM_RemoteLinkSealedPath" + suffix,
                         "bare-raw/link");
      timings.printRatio(what, "BM_BareSealOpenLinkPlaintexts" + suffix, "BM_RemoteLinkSealedPath" + suffix,
                         "bare-link-plaintexts/link");
      timings.printRatio(what, "BM_WireFormFloor" + suffix, "BM_RemoteLinkSealedPath" + suffix, "wire-form-floor/link");
      timings.printRatio(what, "BM_BareSealOpenRawChunks" + suffix, "BM_WireFormFloor" + suffix,
                         "bare-raw/wire-form-floor");
    }
  });
}
