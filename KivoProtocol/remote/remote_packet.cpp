#include "KivoProtocol/remote/remote_packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Support/base64/base64_into.h"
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

void writeBytes(support::json::Writer& w, const char* key, const support::Bytes& bytes) {
  w.key(key);
  w.raw("\"");
  // The codec's text for bytes, written in one pass: sealed boxes are most of what the link writes.
  support::base64EncodeAppendEscapingSlash(bytes, w.buffer());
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
  encodeRemotePayload(payload, out);
  return out;
}

void encodeRemotePayload(const RemotePayload& payload, std::string& out) {
  out.clear();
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
}

namespace {

// The texts the link's own encoders write are read directly, without a JSON parse: each form is
// matched byte for byte, and anything else (other spacing or key order, escapes other than "\/",
// a number that is not plain digits, a base64 text base64Decode refuses) goes to the codec, so
// every accepted text decodes as the codec decodes it and every error is the codec's.

// Consumes `prefix` from the front of `text`.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The bytes of the last member's string value: `text` is what follows its opening quote and must
// end with the closing quote and brace.
std::optional<support::Bytes> lastBytes(std::string_view text) {
  if (!text.ends_with("\"}")) return std::nullopt;
  return support::base64DecodeEscapedSlash(text.substr(0, text.size() - 2));
}

// The same into `into`, whose storage is kept.
bool lastBytes(std::string_view text, support::Bytes& into) {
  if (!text.ends_with("\"}")) return false;
  return support::base64DecodeEscapedSlash(text.substr(0, text.size() - 2), into);
}

std::optional<RemotePacket> decodeSealedDirectly(std::string_view json, support::Bytes& box) {
  if (!take(json, R"({"kind":"sealed","sequence":)")) return std::nullopt;
  std::size_t digits = 0;
  std::uint64_t sequence = 0;
  while (digits < json.size() && json[digits] >= '0' && json[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(json[digits] - '0');
    if (sequence > (UINT64_MAX - digit) / 10) return std::nullopt;
    sequence = sequence * 10 + digit;
    ++digits;
  }
  if (digits == 0 || (digits > 1 && json[0] == '0')) return std::nullopt;
  json.remove_prefix(digits);
  if (!take(json, R"(,"payload":")")) return std::nullopt;
  if (!lastBytes(json, box)) return std::nullopt;
  return RemoteSealed{sequence, std::move(box)};
}

std::optional<RemotePayload> decodePayloadDirectly(std::string_view json) {
  if (take(json, R"({"kind":"envelope","payload":")")) {
    auto payload = lastBytes(json);
    if (!payload) return std::nullopt;
    return RemoteEnvelopePayload{std::move(*payload)};
  }
  if (!take(json, R"({"kind":"streamData","streamName":")")) return std::nullopt;
  // A name of printable ASCII without escapes; any other goes to the codec.
  std::size_t length = 0;
  while (length < json.size() && json[length] != '"') {
    const char c = json[length];
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    ++length;
  }
  std::string streamName(json.substr(0, length));
  json.remove_prefix(length);
  if (!take(json, R"(","payload":")")) return std::nullopt;
  auto payload = lastBytes(json);
  if (!payload) return std::nullopt;
  return RemoteStreamDataPayload{std::move(streamName), std::move(*payload)};
}

}  // namespace

RemotePacket decodeRemotePacket(std::string_view json) { return decodeRemotePacket(json, support::Bytes()); }

RemotePacket decodeRemotePacket(std::string_view json, support::Bytes spare) {
  if (auto sealed = decodeSealedDirectly(json, spare)) return std::move(*sealed);
  return support::json::decode<RemotePacket>(json);
}

RemotePayload decodeRemotePayload(std::string_view json) {
  if (auto payload = decodePayloadDirectly(json)) return std::move(*payload);
  return support::json::decode<RemotePayload>(json);
}

RemotePacket decodeRemotePacketWithCodec(std::string_view json) { return support::json::decode<RemotePacket>(json); }
RemotePayload decodeRemotePayloadWithCodec(std::string_view json) { return support::json::decode<RemotePayload>(json); }

// The derived encoders stay the reference the hand-shaped ones are tested against.
std::string encodeRemotePacketDerived(const RemotePacket& packet) {
  return support::json::encode(packet, linkSettings);
}
std::string encodeRemotePayloadDerived(const RemotePayload& payload) {
  return support::json::encode(payload, linkSettings);
}

}  // namespace kivo
