// Framing of the remote link: each packet is a 4-byte big-endian length N and N bytes of JSON.
// The reader is the read loop's state without the socket: it says how many bytes to ask for
// next, and turns each completed receive into a packet, a request for more, or the end.
//
//   RemoteFrameReader reader;
//   auto [minimum, maximum] = reader.request();
//   auto step = reader.take(bytes, atEnd, failed, keyed);
//
// Lengths of 0, or above 16,384 before the session key and 20,000,000 after it, refuse the
// stream, and so does a body that is no RemotePacket. A complete body that arrives with the end
// of the stream is still delivered, then the reader reports the end; an incomplete one is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "KivoProtocol/remote/remote_packet.h"
#include "Support/base64/base64.h"

namespace kivo {

// The length prefix followed by the JSON bytes.
support::Bytes makeRemoteFrame(std::string_view json);
// The frame of encodeRemotePacket(packet), the same bytes; a sealed packet is written in place
// behind its length prefix instead of being copied there.
support::Bytes makeRemotePacketFrame(const RemotePacket& packet);
// The frame of the `sealed` packet carrying `box` as `sequence`.
support::Bytes makeRemoteSealedFrame(std::uint64_t sequence, std::span<const std::uint8_t> box);

// The largest buffer a connection keeps from one packet to the next (3 chunks of 1 MB fit);
// a larger one, from a rare large envelope, is given back once used, so an idle connection
// does not hold tens of megabytes.
inline constexpr std::size_t remoteKeptBufferLimit = 4 << 20;

// Empties `buffer` and gives back its storage when it holds more than remoteKeptBufferLimit.
template <class Buffer>
void releaseLargeRemoteBuffer(Buffer& buffer) {
  if (buffer.capacity() > remoteKeptBufferLimit) Buffer().swap(buffer);
}

class RemoteFrameReader {
 public:
  struct Request {
    std::size_t minimum;
    std::size_t maximum;
  };
  enum class Next {
    readMore,  // ask for request() again
    closed,    // the stream ended or failed: report closed, read no further
    refused,   // a refused length or packet: cancel the connection without a message
  };
  struct Step {
    std::optional<RemotePacket> packet;  // deliver before acting on `next`
    Next next = Next::readMore;
  };

  Request request() const;
  // One completed receive: its bytes, whether the stream ended with them, whether it failed;
  // `keyed` is whether the connection has a session key when the bytes arrive.
  Step take(std::span<const std::uint8_t> content, bool atEnd, bool failed, bool keyed);
  // Hands back a packet take() delivered once the caller is done with it: the next sealed
  // packet's box is decoded into its storage instead of a new allocation per frame.
  void recycle(std::optional<RemotePacket>&& delivered);

 private:
  std::optional<std::uint32_t> bodyLength_;
  support::Bytes spareBox_;
};

}  // namespace kivo
