// Screen frames on the wire: each frame is one self-delimiting packet, a 16-byte preamble
// ("KVSR", version 1, a byte 1, two zero bytes, header and payload lengths as big-endian 32-bit
// numbers), the header as sorted-key JSON with whole-second ISO-8601 dates, then the image
// bytes. The codec makes packets, writes them to an output stream within a 2 s stall deadline,
// and cuts them back out of a reader's buffer, refusing a bad preamble as soon as it arrives.
//
//   kivo::KivoScreenStreamBuffer buffer;
//   buffer.append(bytes, n);
//   while (auto packet = kivo::KivoScreenStreamCodec::decodePacket(buffer)) show(*packet);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "KivoProtocol/screen/frame_header.h"
#include "Platform/stream/byte_stream.h"
#include "Support/base64/base64.h"
#include "Support/error/domain_error.h"
#include "Support/json/settings.h"

namespace kivo {

// One frame: its header and the image bytes, carried opaque.
struct KivoScreenStreamFramePacket {
  KivoScreenStreamFrameHeader header;
  support::Bytes jpegData;

  const support::Bytes& payloadData() const noexcept { return jpegData; }
  std::size_t payloadByteCount() const noexcept { return jpegData.size(); }

  friend bool operator==(const KivoScreenStreamFramePacket&, const KivoScreenStreamFramePacket&) = default;
};

// The bytes a reader has received but not yet cut into packets. Packets are taken from a read
// offset; the consumed front is dropped only when it outweighs what is left, so cutting many
// small packets out of one large read stays linear.
class KivoScreenStreamBuffer {
 public:
  void append(const std::uint8_t* bytes, std::size_t length);
  void append(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }
  // Takes the bytes over without copying them when nothing is waiting; `bytes` then holds this
  // buffer's former storage, emptied, for the giver to fill again.
  void append(std::vector<std::uint8_t>&& bytes);
  // The bytes not yet taken; valid until the next append.
  std::span<const std::uint8_t> unread() const noexcept { return {bytes_.data() + offset_, bytes_.size() - offset_}; }
  std::size_t size() const noexcept { return bytes_.size() - offset_; }
  bool empty() const noexcept { return size() == 0; }
  // Marks the first `length` unread bytes as taken (at most size()).
  void consume(std::size_t length) noexcept;
  void clear() noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

enum class KivoScreenStreamCodecError {
  invalidMagic = 1,
  unsupportedVersion = 2,
  writeFailed = 3,
  outputClosed = 4,    // code 4, told apart from a stall only by its sentence
  outputStalled = 5,   // code 4
  packetTooLarge = 6,  // code 5
};

struct KivoScreenStreamCodec {
  KivoScreenStreamCodec() = delete;

  static constexpr std::string_view channelName = "kivo.screen.stream.v1";
  static constexpr std::string_view errorDomain = "KivoScreenStreamCodec";
  static constexpr std::size_t preambleSize = 16;
  static constexpr std::uint32_t maximumHeaderBytes = 1'000'000;
  static constexpr std::uint32_t maximumPayloadBytes = 20'000'000;
  // How long a writer waits in all for a stream that accepts nothing, per packet.
  static constexpr std::chrono::milliseconds writeDeadline{2000};
  static constexpr std::chrono::milliseconds writeRetryInterval{10};

  static constexpr support::json::EncoderSettings encoderSettings{.dates = support::json::DateForm::iso8601,
                                                                  .sortedKeys = true};
  static constexpr support::json::DecoderSettings decoderSettings{.dates = support::json::DateForm::iso8601};

  // The error of a case with its domain, code and sentence.
  static support::DomainError error(KivoScreenStreamCodecError which);

  // The packet's bytes. Throws support::json::EncodingError for a header that cannot be written
  // (a non-finite number), and code 5 for a header or payload longer than 2^32 - 1 bytes.
  static support::Bytes makePacketData(const KivoScreenStreamFramePacket& packet);
  // The same bytes appended to `out`, for a writer that gathers several packets; `out` is
  // unchanged when making fails.
  static void makePacketData(const KivoScreenStreamFramePacket& packet, std::vector<std::uint8_t>& out);
  // Makes the packet, then writes all of it to `stream` (already open) on the calling thread.
  // Nothing is written when making fails. Throws the stream's own error, code 3 for a failed
  // write, code 4 when the stream accepts nothing and has ended ("closed") or the deadline has
  // passed ("stalled"); what was written stays written.
  static void appendPacketData(const KivoScreenStreamFramePacket& packet, platform::stream::OutputStream& stream);
  // Takes the first whole packet out of `buffer`, or returns nothing (buffer unchanged) while
  // it holds less than one. A bad magic (code 1), version (code 2) or length (code 5) throws
  // with the buffer unchanged, as soon as the preamble is there. A header that does not decode
  // throws support::json::DecodingError with the packet taken out of the buffer.
  static std::optional<KivoScreenStreamFramePacket> decodePacket(KivoScreenStreamBuffer& buffer);

  // Whether lengths of a header and payload fit the preamble's 32-bit fields.
  static constexpr bool framable(std::size_t headerBytes, std::size_t payloadBytes) noexcept {
    return headerBytes <= 0xFFFF'FFFFull && payloadBytes <= 0xFFFF'FFFFull;
  }
};

}  // namespace kivo
