// Named streams carried over an encrypted link. The writing end sends its bytes as messages
// and counts what the other side has not yet acknowledged: once a window of bytes is in
// flight, writes return 0. The reading end buffers at most one window and acknowledges what
// its reader took, so a slow reader slows its writer down and never grows a buffer.
//
//   auto out = std::make_shared<OutgoingLinkStream>(id, window, chunk, send);   // startStream
//   auto in = std::make_shared<IncomingLinkStream>(id, window, send);           // on streamOpen
//   in->deliver(bytes, n);      // a data message arrived; false: more than the window
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/stream/bound_pair.h"
#include "Platform/stream/byte_stream.h"
#include "Support/base64/base64.h"
#include "Support/error/domain_error.h"

namespace platform::multipeer {

// The messages of a link, by their first byte. Before `connected` only the invitation steps
// pass; the stream messages carry a 4-byte stream number after the kind.
enum class LinkMessage : std::uint8_t {
  invitation = 1,
  accept = 2,
  decline = 3,
  certificateYes = 4,
  certificateNo = 5,
  data = 6,
  streamOpen = 7,    // number, 4-byte window, name
  streamData = 8,    // number, bytes
  streamEnd = 9,     // number: the writer closed
  streamAck = 10,    // number, 4-byte count the reader took
  streamClose = 11,  // number: the reader closed
};

support::Bytes linkMessage(LinkMessage kind, const std::uint8_t* payload = nullptr, std::size_t length = 0);
support::Bytes streamMessage(LinkMessage kind, std::uint32_t number, const std::uint8_t* payload = nullptr,
                             std::size_t length = 0);
std::uint32_t readNumber(const support::Bytes& message, std::size_t offset);

// Sends one message on the stream's link; false once the link is gone.
using StreamSender = std::function<bool(support::Bytes message)>;

class OutgoingLinkStream final : public stream::OutputStream {
 public:
  OutgoingLinkStream(std::uint32_t number, std::size_t window, std::size_t chunk, StreamSender send);
  ~OutgoingLinkStream() override;

  void open() override;
  std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override;
  bool hasSpaceAvailable() const override;
  stream::StreamStatus status() const override;
  std::optional<support::DomainError> error() const override;
  void close() override;

  // The reader took `count` more bytes; false when that is more than was in flight.
  bool acknowledged(std::uint32_t count);
  void readerClosed();
  void linkClosed();

 private:
  const std::uint32_t number_;
  const std::size_t window_;
  const std::size_t chunk_;
  StreamSender send_;
  mutable std::mutex mutex_;
  bool opened_ = false;
  bool closed_ = false;
  std::optional<support::DomainError> failure_;
  std::size_t inFlight_ = 0;
};

class IncomingLinkStream final : public stream::InputStream {
 public:
  IncomingLinkStream(std::uint32_t number, std::size_t window, StreamSender send);
  ~IncomingLinkStream() override;

  void open() override;
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maximum) override;
  bool hasBytesAvailable() const override;
  stream::StreamStatus status() const override;
  std::optional<support::DomainError> error() const override;
  void close() override;
  void waitForActivity(std::chrono::nanoseconds limit) override;

  // Bytes from the writer; false when they overflow the window (the writer broke the rule).
  bool deliver(const std::uint8_t* bytes, std::size_t length);
  void ended();
  // The link closed before the writer ended: once the buffered bytes are read, reads fail.
  void linkClosed();

 private:
  const std::uint32_t number_;
  const std::size_t window_;
  StreamSender send_;
  stream::BoundStreamPair pair_;
  mutable std::mutex mutex_;
  std::size_t unacknowledged_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace platform::multipeer
