/*
 * Writes packets as length-prefixed frames and reads them back. Sealed packets take a direct path
 * that encodes the box straight into the frame; other packets are encoded to JSON first and then
 * copied behind the length. On the reading side, request() and take() alternate between a 4-byte
 * length and a body of that length, with bodyLength_ recording which is due. The caller should
 * pass a finished packet to recycle(), which keeps its storage for the next decode.
 */
#include "KivoProtocol/remote/remote_frame.h"

#include <string>

#include "KivoProtocol/remote/remote_socket_limits.h"
#include "Support/json/error.h"

namespace kivo {

support::Bytes makeRemoteFrame(std::string_view json) {
  support::Bytes frame;
  frame.reserve(4 + json.size());
  const auto n = static_cast<std::uint32_t>(json.size());
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), json.begin(), json.end());
  return frame;
}

support::Bytes makeRemotePacketFrame(const RemotePacket& packet) {
  const auto* sealed = std::get_if<RemoteSealed>(&packet);
  if (!sealed) return makeRemoteFrame(encodeRemotePacket(packet));
  return makeRemoteSealedFrame(sealed->sequence, sealed->payload);
}

support::Bytes makeRemoteSealedFrame(std::uint64_t sequence, std::span<const std::uint8_t> box) {
  support::Bytes frame;
  // Base64 adds a third, escaped "/" about a sixty-fourth more.
  frame.reserve(64 + box.size() / 3 * 4 * 65 / 64);
  const auto append = [&frame](std::string_view text) { frame.insert(frame.end(), text.begin(), text.end()); };
  frame.resize(4);
  // These literals have to match what encodeRemotePacket writes for a sealed packet, key order and
  // the escaped "/" included, because makeRemotePacketFrame promises the same bytes on either
  // path.
  append(R"({"kind":"sealed","sequence":)");
  append(std::to_string(sequence));
  append(R"(,"payload":")");
  support::base64EncodeAppendEscapingSlash(box, frame);
  append(R"("})");
  // The length is known only once the payload is escaped, so the 4 bytes set aside above are
  // filled in last. They are not part of the count.
  const auto n = static_cast<std::uint32_t>(frame.size() - 4);
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  return frame;
}

RemoteFrameReader::Request RemoteFrameReader::request() const {
  if (bodyLength_) return {*bodyLength_, *bodyLength_};
  return {4, 4};
}

RemoteFrameReader::Step RemoteFrameReader::take(std::span<const std::uint8_t> content, bool atEnd, bool failed,
                                                bool keyed) {
  // Checked before the content, so bytes that come with a failed receive are never looked at.
  if (failed) return {std::nullopt, Next::closed};
  if (!bodyLength_) {
    // No body can follow, so even a complete length ends in closed, not in refused.
    if (atEnd) return {std::nullopt, Next::closed};
    if (content.size() != 4) return {std::nullopt, Next::readMore};
    const std::uint32_t n = (std::uint32_t{content[0]} << 24) | (std::uint32_t{content[1]} << 16) |
                            (std::uint32_t{content[2]} << 8) | std::uint32_t{content[3]};
    const std::uint32_t bound =
        keyed ? KivoRemoteSocketLimits::maximumKeyedFrameLength : KivoRemoteSocketLimits::maximumUnkeyedFrameLength;
    // Tested before the length is stored, so request() never asks for a refused amount. Bytes 00
    // 00 40 01 are 16,385: one too many without a key, accepted with one.
    if (n == 0 || n > bound) return {std::nullopt, Next::refused};
    bodyLength_ = n;
    return {std::nullopt, Next::readMore};
  }
  if (content.size() != *bodyLength_) {
    // Short only at the end of the stream: an incomplete frame is never delivered.
    return {std::nullopt, atEnd ? Next::closed : Next::readMore};
  }
  // Cleared before decoding, so the next request is for a length again whether or not this body
  // decodes.
  bodyLength_.reset();
  Step step;
  try {
    step.packet = decodeRemotePacket(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()),
                                     std::move(spareBox_));
  } catch (const std::exception&) {
    return {std::nullopt, Next::refused};
  }
  step.next = atEnd ? Next::closed : Next::readMore;
  return step;
}

void RemoteFrameReader::recycle(std::optional<RemotePacket>&& delivered) {
  if (!delivered) return;
  if (auto* sealed = std::get_if<RemoteSealed>(&*delivered)) {
    // Only a sealed packet has a box to keep; for any other packet spareBox_ is left as it is.
    spareBox_ = std::move(sealed->payload);
    releaseLargeRemoteBuffer(spareBox_);
  }
  delivered.reset();
}

}  // namespace kivo
