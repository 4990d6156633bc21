// Shared by the screen-stream tests: a header with every field set, packets built by hand, and
// the keys of a compact JSON text in the order they were written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"

namespace kivo::testing {

// A whole second, so it survives the wire's date form unchanged and headers that carry it compare
// equal after a round trip.
inline const support::Date kFrameTime = *support::parseISO8601("2026-03-01T09:30:05Z");

// Sets five fields and leaves the rest at their defaults. With the default sequence it matches
// kMinimalJSON in the codec tests, so the values here and that text must change together.
inline KivoScreenStreamFrameHeader minimalHeader(std::int64_t sequence = 7) {
  KivoScreenStreamFrameHeader header;
  header.sequence = sequence;
  header.timestamp = kFrameTime;
  header.mode = KivoScreenStreamMode::display;
  header.width = 1920;
  header.height = 1080;
  return header;
}

// Every one of the forty fields present; the spotlight has a rectangle, so nested keys exist.
inline KivoScreenStreamFrameHeader fullHeader() {
  KivoScreenStreamFrameHeader h = minimalHeader(42);
  h.mode = KivoScreenStreamMode::activeWindow;
  h.source = KivoLiveFrameSource::kivoBrowser;
  h.streamID = "stream-1";
  h.frontmostApp = "Safari";
  h.windowTitle = "Docs / Home";
  h.peerDisplayName = "Ada's iPhone";
  h.captureLabel = "Browser";
  h.averageFramesPerSecond = 29.5;
  h.deliveredFramesPerSecond = 28.25;
  // Matches the three-byte payloads used in round trips, but making a packet does not compare it
  // with the real payload: tests also send this header with one byte or none.
  h.jpegByteCount = 3;
  h.droppedFrameCount = -2;
  h.qualityTier = "high";
  h.fallbackReason = "thermal";
  h.encodeMilliseconds = 4.5;
  h.sendMilliseconds = 1.25;
  h.frameLatencyMilliseconds = 33.0;
  h.estimatedBytesPerSecond = 1.5e6;
  h.streamCodec = "jpeg";
  h.encoderMode = "software";
  h.payloadCodec = "jpeg";
  h.payloadContract = "kivo.frame.v1";
  h.governorLevel = "normal";
  h.effectiveMaxDimension = 1280;
  h.browserSessionID = "session";
  h.browserTabID = "tab";
  h.browserOrigin = "https://example.com";
  h.browserPageTitle = "Example \"quoted\" \u00e9";
  h.browserScrollProgress = 0.75;
  h.browserCanGoBack = true;
  h.browserCanGoForward = false;
  h.browserActionID = "action-9";
  h.browserAction = KivoBrowserAction::reload;
  // The values go in by position, so they must follow the member order of the struct. The two
  // nullopt entries leave optional members unset, so the spotlight itself is not completely
  // filled. Fractions such as 0.1 have no exact binary form and come back equal only if the JSON
  // carries enough digits.
  h.browserSpotlight = KivoBrowserSpotlightSummary{"approval",
                                                   "action",
                                                   "Click",
                                                   "Buy",
                                                   std::string("ref-1"),
                                                   "high",
                                                   std::string("https://example.com"),
                                                   std::nullopt,
                                                   "session",
                                                   "tab",
                                                   std::string("snap"),
                                                   KivoBrowserNormalizedRect{0.1, 0.2, 0.3, 0.4},
                                                   KivoBrowserSpotlightState::waiting,
                                                   kFrameTime,
                                                   std::nullopt};
  h.isKeyframe = true;
  h.parameterSetSPS = support::Bytes(std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x67});
  h.parameterSetPPS = support::Bytes(std::vector<std::uint8_t>{0x00, 0x68});
  return h;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A packet from its parts, the preamble written by hand.
inline std::vector<std::uint8_t> handMadePacket(std::string_view headerJSON, std::vector<std::uint8_t> payload,
                                                std::uint8_t version = 1) {
  std::vector<std::uint8_t> out = {'K', 'V', 'S', 'R', version, 1, 0, 0};
  const auto put32 = [&](std::uint32_t v) {
    // Highest byte first, as the preamble requires: 93 is written as 00 00 00 5D.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(headerJSON.size()));
  put32(static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), headerJSON.begin(), headerJSON.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Goes through the real codec and copies the result into a plain vector that tests can edit, join
// or cut. Errors from making the packet pass through to the caller.
inline std::vector<std::uint8_t> packetBytes(const KivoScreenStreamFramePacket& packet) {
  const support::Bytes bytes = KivoScreenStreamCodec::makePacketData(packet);
  return {bytes.begin(), bytes.end()};
}

// The keys of the objects at `depth` (1 = the outermost object) in written order.
inline std::vector<std::string> keysAtDepth(std::string_view json, int depth) {
  std::vector<std::string> keys;
  int level = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // Arrays count as a level too, so an object inside an array held by the outermost object is at
    // depth 3.
    if (c == '{' || c == '[') {
      ++level;
    } else if (c == '}' || c == ']') {
      --level;
    } else if (c == '"') {
      // Finds the closing quote, stepping over a backslash together with the character after it,
      // so an escaped quote does not end the string.
      std::size_t end = i + 1;
      while (json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (level == depth && end + 1 < json.size() && json[end + 1] == ':') {
        // The key is kept as written, with any escapes left undecoded.
        keys.emplace_back(json.substr(i + 1, end - i - 1));
      }
      // Continues after the string, so braces, brackets and quotes inside it never change the
      // level.
      i = end;
    }
  }
  return keys;
}

}  // namespace kivo::testing
