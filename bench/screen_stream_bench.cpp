// Screen packets made and cut in memory: `makePacketData` of a packet with a full header, the
// bytes handed to a reader's buffer (taken over, not copied; both kept across iterations as a
// stream keeps them) and cut with `decodePacket`, for
// one 200 KB and one 2 MB payload and for a buffer of 512 packets of 2 KB each. The baseline,
// measured in the same run, is one memcpy of the same bytes into a buffer allocated beforehand.
// Prints baseline/codec time ratios (the codec's throughput as a share of one copy's), and for
// the 2 KB packets a floor below any codec of this packet form (`BM_PacketFloor`).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"
#include "Support/base64/base64.h"
#include "Support/time/date.h"
#include "bench/support/timings.h"

namespace bench {

using kivo::KivoScreenStreamBuffer;
using kivo::KivoScreenStreamCodec;
using kivo::KivoScreenStreamFramePacket;

constexpr std::size_t kSmallPackets = 512;
constexpr std::size_t kSmallPayload = 2 * 1024;

const support::Date kAt = support::Date::fromTimeIntervalSince1970(1772357405);

kivo::KivoScreenStreamFrameHeader fullHeader(std::int64_t sequence) {
  kivo::KivoScreenStreamFrameHeader h;
  h.sequence = sequence;
  h.timestamp = kAt;
  h.mode = kivo::KivoScreenStreamMode::activeWindow;
  h.source = kivo::KivoLiveFrameSource::kivoBrowser;
  h.width = 1920;
  h.height = 1080;
  h.streamID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  h.frontmostApp = "Safari";
  h.windowTitle = "Quarterly report - Example";
  h.peerDisplayName = "Ada's iPhone";
  h.captureLabel = "Browser";
  h.averageFramesPerSecond = 29.7;
  h.deliveredFramesPerSecond = 28.9;
  h.jpegByteCount = 204800;
  h.droppedFrameCount = 3;
  h.qualityTier = "high";
  h.fallbackReason = "none";
  h.encodeMilliseconds = 4.25;
  h.sendMilliseconds = 1.5;
  h.frameLatencyMilliseconds = 33.3;
  h.estimatedBytesPerSecond = 6.1e6;
  h.streamCodec = "jpeg";
  h.encoderMode = "software";
  h.payloadCodec = "jpeg";
  h.payloadContract = "kivo.frame.v1";
  h.governorLevel = "normal";
  h.effectiveMaxDimension = 1920;
  h.browserSessionID = "session-1";
  h.browserTabID = "tab-7";
  h.browserOrigin = "https://example.com";
  h.browserPageTitle = "Example Domain";
  h.browserScrollProgress = 0.42;
  h.browserCanGoBack = true;
  h.browserCanGoForward = false;
  h.browserActionID = "action-3";
  h.browserAction = kivo::KivoBrowserAction::scrollDown;
  h.browserSpotlight = kivo::KivoBrowserSpotlightSummary{"approval-1",
                                                         "action-3",
                                                         "Click",
                                                         "Buy now",
                                                         std::string("e42"),
                                                         "high",
                                                         std::string("https://example.com"),
                                                         std::string("once"),
                                                         "session-1",
                                                         "tab-7",
                                                         std::string("snap-9"),
                                                         kivo::KivoBrowserNormalizedRect{0.1, 0.2, 0.3, 0.05},
                                                         kivo::KivoBrowserSpotlightState::waiting,
                                                         kAt,
                                                         kAt};
  h.isKeyframe = true;
  h.parameterSetSPS = support::Bytes(std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F});
  h.parameterSetPPS = support::Bytes(std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80});
  return h;
}

KivoScreenStreamFramePacket packetOf(std::int64_t sequence, std::size_t payload) {
  KivoScreenStreamFramePacket packet{fullHeader(sequence), support::Bytes(payload)};
  for (std::size_t i = 0; i < payload; ++i) packet.jpegData[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return packet;
}

// The bytes the codec path moves, for the baseline.
std::size_t packetsSize(const std::vector<KivoScreenStreamFramePacket>& packets) {
  std::vector<std::uint8_t> all;
  for (const auto& p : packets) KivoScreenStreamCodec::makePacketData(p, all);
  return all.size();
}

std::vector<KivoScreenStreamFramePacket> workload(benchmark::State& state) {
  if (state.range(0) == 0) {
    std::vector<KivoScreenStreamFramePacket> packets;
    for (std::size_t i = 0; i < kSmallPackets; ++i)
      packets.push_back(packetOf(static_cast<std::int64_t>(i), kSmallPayload));
    return packets;
  }
  return {packetOf(1, static_cast<std::size_t>(state.range(0)))};
}

// range(0): the payload of one packet, or 0 for the buffer of many 2 KB packets. The writer's
// gathering vector and the reader's buffer live as long as the stream, as they do in the
// transport (the receiver keeps one buffer per stream), so their storage is reused.
void BM_ScreenPacketMakeAndCut(benchmark::State& state) {
  const auto packets = workload(state);
  const std::size_t total = packetsSize(packets);
  std::vector<std::uint8_t> gathered;
  KivoScreenStreamBuffer buffer;
  for (auto _ : state) {
    gathered.clear();
    for (const auto& p : packets) KivoScreenStreamCodec::makePacketData(p, gathered);
    buffer.append(std::move(gathered));
    std::size_t cut = 0;
    while (auto packet = KivoScreenStreamCodec::decodePacket(buffer)) {
      cut += packet->payloadByteCount();
      benchmark::DoNotOptimize(packet->jpegData.data());
    }
    if (cut == 0 && packets.front().payloadByteCount() > 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ScreenPacketMakeAndCut)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Arg(0)->UseRealTime();

void BM_BareCopyIntoReadyBuffer(benchmark::State& state) {
  const auto packets = workload(state);
  std::vector<std::uint8_t> source;
  for (const auto& p : packets) KivoScreenStreamCodec::makePacketData(p, source);
  std::vector<std::uint8_t> ready(source.size());
  for (auto _ : state) {
    std::memcpy(ready.data(), source.data(), source.size());
    benchmark::DoNotOptimize(ready.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_BareCopyIntoReadyBuffer)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Arg(0)->UseRealTime();

// A floor below any codec of this packet form, for the 2 KB packets: per packet only what its
// bytes make unavoidable, done barely. Writing: the texts of the header's numbers (shortest
// round-trip), dates and base64 values, which the form fixes byte for byte, and the header's
// text copied whole behind the preamble, as if its keys and strings cost no more than that copy
// (they cost more: every string must be scanned for escapes). Reading: simdjson's parse of the
// header in place, with no value taken out of it, and the payload copied into the packet's own
// bytes. Everything else a codec must do (keys, escaping, the header record) is left out, so
// the real floor lies above this one.
struct PacketTexts {
  std::string headerJSON;
  std::vector<double> numbers;
  std::vector<support::Date> dates;
  std::vector<support::Bytes> bytes;
  support::Bytes payload;
};

// A packet's length word at `at`, as its preamble stores it (big-endian).
std::size_t lengthAt(const std::uint8_t* at) {
  return std::size_t{at[0]} << 24 | std::size_t{at[1]} << 16 | std::size_t{at[2]} << 8 | at[3];
}

PacketTexts textsOf(const KivoScreenStreamFramePacket& packet) {
  const auto& h = packet.header;
  PacketTexts t;
  std::vector<std::uint8_t> bytes;
  KivoScreenStreamCodec::makePacketData(packet, bytes);
  const std::size_t headerLength = lengthAt(bytes.data() + 8);
  t.headerJSON.assign(reinterpret_cast<const char*>(bytes.data()) + 16, headerLength);
  for (const auto& number :
       {h.averageFramesPerSecond, h.deliveredFramesPerSecond, h.encodeMilliseconds, h.sendMilliseconds,
        h.frameLatencyMilliseconds, h.estimatedBytesPerSecond, h.browserScrollProgress}) {
    if (number) t.numbers.push_back(*number);
  }
  t.dates.push_back(h.timestamp);
  if (h.browserSpotlight) {
    if (const auto& rect = h.browserSpotlight->normalizedRect)
      t.numbers.insert(t.numbers.end(), {rect->x, rect->y, rect->width, rect->height});
    t.dates.push_back(h.browserSpotlight->requestedAt);
    if (h.browserSpotlight->expiresAt) t.dates.push_back(*h.browserSpotlight->expiresAt);
  }
  for (const auto& b : {h.parameterSetSPS, h.parameterSetPPS}) {
    if (b) t.bytes.push_back(*b);
  }
  t.payload = packet.jpegData;
  return t;
}

// The value texts of one packet, appended to `out`.
void writeValueTexts(const PacketTexts& t, std::string& out) {
  char text[40];
  for (const double number : t.numbers) out.append(text, std::to_chars(text, text + sizeof text, number).ptr);
  for (const support::Date date : t.dates) out.append(text, support::formatISO8601(date, false, text));
  for (const support::Bytes& b : t.bytes) support::base64EncodeAppend(b, out);
}

// Each value text is the header's own, or the floor would format something else.
bool holdsItsValues(const PacketTexts& t) {
  const auto holds = [&](const PacketTexts& one) {
    std::string text;
    writeValueTexts(one, text);
    return t.headerJSON.find(text) != std::string::npos;
  };
  for (const double number : t.numbers) {
    if (!holds({{}, {number}, {}, {}, {}})) return false;
  }
  for (const support::Date date : t.dates) {
    if (!holds({{}, {}, {date}, {}, {}})) return false;
  }
  for (const support::Bytes& b : t.bytes) {
    if (!holds({{}, {}, {}, {b}, {}})) return false;
  }
  return !t.numbers.empty() && !t.dates.empty() && !t.bytes.empty();
}

void BM_PacketFloor(benchmark::State& state) {
  static_assert(kSmallPayload >= simdjson::SIMDJSON_PADDING, "the payload after a header is its parse's padding");
  std::vector<PacketTexts> texts;
  for (const auto& p : workload(state)) texts.push_back(textsOf(p));
  for (const PacketTexts& t : texts) {
    if (!holdsItsValues(t)) state.SkipWithError("a value text the header does not hold");
  }
  std::vector<std::uint8_t> gathered;
  std::string values;
  simdjson::dom::parser parser;
  std::size_t total = 0;
  for (auto _ : state) {
    gathered.clear();
    for (const PacketTexts& t : texts) {
      values.clear();
      writeValueTexts(t, values);
      benchmark::DoNotOptimize(values.data());
      std::uint8_t preamble[16] = {'K', 'V', 'S', 'R', 1, 1, 0, 0};
      const auto headerLength = static_cast<std::uint32_t>(t.headerJSON.size());
      const auto payloadLength = static_cast<std::uint32_t>(t.payload.size());
      for (int i = 0; i < 4; ++i) {
        preamble[8 + i] = static_cast<std::uint8_t>(headerLength >> (24 - 8 * i));
        preamble[12 + i] = static_cast<std::uint8_t>(payloadLength >> (24 - 8 * i));
      }
      gathered.insert(gathered.end(), preamble, preamble + sizeof preamble);
      gathered.insert(gathered.end(), t.headerJSON.begin(), t.headerJSON.end());
      gathered.insert(gathered.end(), t.payload.begin(), t.payload.end());
    }
    total = gathered.size();
    for (std::size_t at = 0; at < gathered.size();) {
      const std::uint8_t* p = gathered.data() + at;
      const std::size_t headerLength = lengthAt(p + 8);
      const std::size_t payloadLength = lengthAt(p + 12);
      simdjson::dom::element root;
      if (parser.parse(p + 16, headerLength, false).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
      benchmark::DoNotOptimize(root);
      support::Bytes payload(p + 16 + headerLength, p + 16 + headerLength + payloadLength);
      benchmark::DoNotOptimize(payload.data());
      at += 16 + headerLength + payloadLength;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PacketFloor)->Arg(0)->UseRealTime();

}  // namespace bench

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    for (const char* arg : {"204800", "2097152", "0"}) {
      const std::string what =
          std::string(arg) == "0" ? "512 packets of 2 KB" : std::string("one packet of ") + arg + " B";
      timings.printRatio(what, std::string("BM_BareCopyIntoReadyBuffer/") + arg + "/real_time",
                         std::string("BM_ScreenPacketMakeAndCut/") + arg + "/real_time", "copy/codec");
    }
    timings.printRatio("512 packets of 2 KB", "BM_BareCopyIntoReadyBuffer/0/real_time", "BM_PacketFloor/0/real_time",
                       "copy/floor");
    timings.printRatio("512 packets of 2 KB", "BM_PacketFloor/0/real_time", "BM_ScreenPacketMakeAndCut/0/real_time",
                       "floor/codec");
  });
}
