#include "KivoProtocol/remote/remote_packet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "Support/json/codec.h"
#include "Support/json/writer.h"

namespace kivo {

constexpr auto jsonUnion(const RemotePacket*) {
  return support::json::unionTable("RemotePacket", "kind",
                                   {{"clientHello"}, {"serverHello"}, {"clientProof"}, {"sealed"}});
}

constexpr auto jsonUnion(const RemotePayload*) {
  return support::json::unionTable("RemotePayload", "kind", {{"envelope"}, {"streamData"}});
}

namespace {

// The link's coders are plain ones: keys as declared, unsorted, "/" escaped.
constexpr support::json::EncoderSettings linkSettings{};
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12 bits of input as its two base64 characters, escaped: 2 to 4 bytes of text.
struct EscapedPair {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<EscapedPair, 4096> makeEscapedPairs() {
  std::array<EscapedPair, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) {
    EscapedPair& pair = pairs[v];
    for (const std::size_t index : {v >> 6, v & 63}) {
      if (index == 63) pair.text[pair.length++] = '\\';
      pair.text[pair.length++] = base64Alphabet[index];
    }
  }
  return pairs;
}
constexpr auto escapedPairs = makeEscapedPairs();

// Padded standard base64 of `bytes`, with "/" written "\/", straight into `out`: the same text
// the codec writes for bytes, without its intermediate string and per-character escaping pass
// (sealed boxes are most of what the link writes). Each character is written branch-free: a
// "/" becomes a backslash plus the "/" that is always written after it.
void appendBase64EscapingSlash(std::string& out, const support::Bytes& bytes) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t n = bytes.size();
  // Worst case: every character escaped.
  thread_local std::unique_ptr<char[]> scratch;
  thread_local std::size_t capacity = 0;
  const std::size_t worst = (n + 2) / 3 * 8 + 8;  // pairs are copied four bytes at a time
  if (capacity < worst) {
    scratch.reset(new char[worst]);
    capacity = worst;
  }
  char* __restrict q = scratch.get();
  auto put = [&q](std::uint32_t index) {
    const bool slash = index == 63;
    q[0] = slash ? '\\' : base64Alphabet[index];
    q[1] = '/';
    q += 1 + static_cast<std::size_t>(slash);
  };
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    const EscapedPair& high = escapedPairs[v >> 12];
    const EscapedPair& low = escapedPairs[v & 0xFFF];
    std::memcpy(q, high.text, 4);
    q += high.length;
    std::memcpy(q, low.text, 4);
    q += low.length;
  }
  if (i < n) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0u);
    put(v >> 18);
    put((v >> 12) & 63);
    if (i + 1 < n) {
      put((v >> 6) & 63);
    } else {
      *q++ = '=';
    }
    *q++ = '=';
  }
  out.append(scratch.get(), static_cast<std::size_t>(q - scratch.get()));
}

void writeBytes(support::json::Writer& w, const char* key, const support::Bytes& bytes) {
  w.key(key);
  w.raw("\"");
  appendBase64EscapingSlash(w.buffer(), bytes);
  w.buffer() += '"';
}

}  // namespace

std::string encodeRemotePacket(const RemotePacket& packet) {
  std::string out;
  support::json::Writer w(out, linkSettings);
  w.beginObject();
  w.key("kind");
  if (const auto* hello = std::get_if<RemoteClientHello>(&packet)) {
    w.string("clientHello");
    w.key("version");
    w.int64(hello->version);
    w.key("displayName");
    w.string(hello->displayName);
    w.key("sessionID");
    w.string(hello->sessionID.string());
    writeBytes(w, "clientNonce", hello->clientNonce);
  } else if (const auto* serverHello = std::get_if<RemoteServerHello>(&packet)) {
    w.string("serverHello");
    w.key("version");
    w.int64(serverHello->version);
    w.key("displayName");
    w.string(serverHello->displayName);
    writeBytes(w, "serverNonce", serverHello->serverNonce);
    writeBytes(w, "proof", serverHello->proof);
  } else if (const auto* proof = std::get_if<RemoteClientProof>(&packet)) {
    w.string("clientProof");
    writeBytes(w, "proof", proof->proof);
  } else {
    const auto& sealed = std::get<RemoteSealed>(packet);
    out.reserve(64 + sealed.payload.size() / 3 * 4 * 65 / 64);
    w.string("sealed");
    w.key("sequence");
    w.uint64(sealed.sequence);
    writeBytes(w, "payload", sealed.payload);
  }
  w.endObject();
  return out;
}

std::string encodeRemotePayload(const RemotePayload& payload) {
  std::string out;
  support::json::Writer w(out, linkSettings);
  w.beginObject();
  w.key("kind");
  if (const auto* envelope = std::get_if<RemoteEnvelopePayload>(&payload)) {
    out.reserve(64 + envelope->payload.size() / 3 * 4 * 65 / 64);
    w.string("envelope");
    writeBytes(w, "payload", envelope->payload);
  } else {
    const auto& chunk = std::get<RemoteStreamDataPayload>(payload);
    out.reserve(64 + chunk.streamName.size() + chunk.payload.size() / 3 * 4 * 65 / 64);
    w.string("streamData");
    w.key("streamName");
    w.string(chunk.streamName);
    writeBytes(w, "payload", chunk.payload);
  }
  w.endObject();
  return out;
}

RemotePacket decodeRemotePacket(std::string_view json) { return support::json::decode<RemotePacket>(json); }
RemotePayload decodeRemotePayload(std::string_view json) { return support::json::decode<RemotePayload>(json); }

// The derived encoders stay the reference the hand-shaped ones are tested against.
std::string encodeRemotePacketDerived(const RemotePacket& packet) {
  return support::json::encode(packet, linkSettings);
}
std::string encodeRemotePayloadDerived(const RemotePayload& payload) {
  return support::json::encode(payload, linkSettings);
}

}  // namespace kivo
