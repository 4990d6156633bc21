// 1 MB carried in 64 KiB chunks through the remote link's sealed path, in memory: each chunk
// becomes a streamData payload, is sealed as the next sequence, wrapped in a `sealed` packet
// and framed (what sendSealed writes), then read back through the frame reader and opened
// (what the read loop and openSealed do). Two baselines in the same run: bare
// ChaCha20-Poly1305 seal+open of the raw chunks, and of the link's own plaintexts (the JSON
// payloads, base64 inside). Prints baseline/link time ratios (link throughput as a share of
// the baseline's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_packet.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"
#include "Platform/crypto/chacha_poly.h"
#include "bench/support/timings.h"

namespace bench {

namespace crypto = platform::crypto;

constexpr std::size_t kTotal = 1 << 20;
constexpr std::size_t kChunk = 64 * 1024;
constexpr const char* kStream = "kivo.screen.stream.v1";

std::vector<support::Bytes> makeChunks() {
  std::vector<support::Bytes> chunks;
  for (std::size_t offset = 0; offset < kTotal; offset += kChunk) {
    support::Bytes chunk(kChunk);
    for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<std::uint8_t>((offset + i) * 2654435761u >> 13);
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
  const auto chunks = makeChunks();
  for (auto _ : state) {
    kivo::RemoteSealedChannel sender;
    kivo::RemoteSealedChannel receiver;
    sender.installSessionKey(sessionKey());
    receiver.installSessionKey(sessionKey());
    kivo::RemoteFrameReader reader;
    std::size_t received = 0;
    for (const auto& chunk : chunks) {
      auto sealed = sender.seal(kivo::RemoteStreamDataPayload{kStream, chunk});
      if (!sealed) std::abort();
      const support::Bytes frame = kivo::makeRemoteFrame(kivo::encodeRemotePacket(*sealed));
      const std::span<const std::uint8_t> bytes(frame.data(), frame.size());
      (void)reader.take(bytes.first(4), false, false, true);
      auto step = reader.take(bytes.subspan(4), false, false, true);
      if (!step.packet) std::abort();
      const auto& packet = std::get<kivo::RemoteSealed>(*step.packet);
      auto payload = receiver.open(packet.sequence, packet.payload);
      received += std::get<kivo::RemoteStreamDataPayload>(payload).payload.size();
    }
    if (received != kTotal) std::abort();
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RemoteLinkSealedPath)->UseRealTime();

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

void BM_BareSealOpenRawChunks(benchmark::State& state) { sealOpenAll(state, makeChunks()); }
BENCHMARK(BM_BareSealOpenRawChunks)->UseRealTime();

void BM_BareSealOpenLinkPlaintexts(benchmark::State& state) {
  std::vector<support::Bytes> plaintexts;
  for (const auto& chunk : makeChunks()) {
    plaintexts.push_back(
        support::Bytes::fromString(kivo::encodeRemotePayload(kivo::RemoteStreamDataPayload{kStream, chunk})));
  }
  sealOpenAll(state, plaintexts);
}
BENCHMARK(BM_BareSealOpenLinkPlaintexts)->UseRealTime();

}  // namespace bench

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    timings.printRatio("1 MB in 64 KiB chunks", "BM_BareSealOpenRawChunks/real_time",
                       "BM_RemoteLinkSealedPath/real_time", "bare-raw/link");
    timings.printRatio("1 MB in 64 KiB chunks", "BM_BareSealOpenLinkPlaintexts/real_time",
                       "BM_RemoteLinkSealedPath/real_time", "bare-link-plaintexts/link");
  });
}
