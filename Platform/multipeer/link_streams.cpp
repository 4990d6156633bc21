/*
 * Turns stream writes and reads into numbered link messages and keeps the writer within the
 * reader's window. Bytes go from write() through the sender to the other end's deliver(), wait in
 * a bound pair until read() takes them, and an acknowledgement then travels back to
 * acknowledged(), which frees room for more. Each end calls the sender while holding its own
 * mutex, so a sender must not call back into the same stream on that thread. After linkClosed()
 * neither end announces its closing any more.
 */
#include "Platform/multipeer/link_streams.h"

#include <algorithm>

#include "Platform/multipeer/rendezvous_directory.h"

namespace platform::multipeer {

namespace {

// Big-endian, the order readNumber() expects: 300 becomes 00 00 01 2C.
void putNumber(support::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

support::DomainError linkGoneError() { return multipeerError(1, "The peer is no longer connected."); }

support::DomainError readerGoneError() {
  // POSIX EPIPE, as a bound pair reports a reader that went away.
  return support::DomainError("NSPOSIXErrorDomain", 32, "The operation couldn\u2019t be completed. Broken pipe");
}

}  // namespace

support::Bytes linkMessage(LinkMessage kind, const std::uint8_t* payload, std::size_t length) {
  support::Bytes message;
  message.reserve(length + 1);
  message.push_back(static_cast<std::uint8_t>(kind));
  if (length > 0) message.insert(message.end(), payload, payload + length);
  return message;
}

support::Bytes streamMessage(LinkMessage kind, std::uint32_t number, const std::uint8_t* payload, std::size_t length) {
  support::Bytes message;
  message.reserve(length + 5);
  message.push_back(static_cast<std::uint8_t>(kind));
  putNumber(message, number);
  if (length > 0) message.insert(message.end(), payload, payload + length);
  return message;
}

// The caller checks the message's length first: 5 bytes for the stream number at offset 1, and 9
// for a window or count at offset 5.
std::uint32_t readNumber(const support::Bytes& message, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | message.at(offset + i);
  return value;
}

// A window or chunk of 0 is raised to 1; otherwise write() could only ever return 0.
OutgoingLinkStream::OutgoingLinkStream(std::uint32_t number, std::size_t window, std::size_t chunk, StreamSender send)
    : number_(number),
      window_(std::max<std::size_t>(window, 1)),
      chunk_(std::max<std::size_t>(chunk, 1)),
      send_(std::move(send)) {}

OutgoingLinkStream::~OutgoingLinkStream() { close(); }

void OutgoingLinkStream::open() {
  std::lock_guard lock(mutex_);
  if (!closed_) opened_ = true;
}

std::ptrdiff_t OutgoingLinkStream::write(const std::uint8_t* bytes, std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!opened_ || closed_ || failure_) return -1;
  // inFlight_ never exceeds window_, so the subtraction cannot wrap. With a window of 100 and
  // chunks of 40, successive large writes take 40, 40, 20 and then 0.
  const std::size_t n = std::min({length, window_ - inFlight_, chunk_});
  if (n == 0) return 0;
  // Sent under the lock so that concurrent writers cannot reorder their chunks.
  if (!send_(streamMessage(LinkMessage::streamData, number_, bytes, n))) {
    // The refused chunk is not counted as in flight, and later writes fail without trying the
    // sender again.
    failure_ = linkGoneError();
    return -1;
  }
  inFlight_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool OutgoingLinkStream::hasSpaceAvailable() const {
  std::lock_guard lock(mutex_);
  return opened_ && !closed_ && !failure_ && inFlight_ < window_;
}

stream::StreamStatus OutgoingLinkStream::status() const {
  std::lock_guard lock(mutex_);
  // The order of these checks decides what is reported: closing hides an earlier failure, and a
  // stream that failed before it was opened still counts as not open.
  if (closed_) return stream::StreamStatus::closed;
  if (!opened_) return stream::StreamStatus::notOpen;
  if (failure_) return stream::StreamStatus::error;
  return stream::StreamStatus::open;
}

std::optional<support::DomainError> OutgoingLinkStream::error() const {
  std::lock_guard lock(mutex_);
  return closed_ ? std::nullopt : failure_;
}

void OutgoingLinkStream::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // After a failure the reader or the link is already gone, so no end message is sent.
  if (!failure_) send_(streamMessage(LinkMessage::streamEnd, number_));
}

bool OutgoingLinkStream::acknowledged(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  // Refusing an excessive count keeps inFlight_ from wrapping below zero; the session closes the
  // link on false.
  if (count > inFlight_) return false;
  inFlight_ -= count;
  return true;
}

void OutgoingLinkStream::readerClosed() {
  std::lock_guard lock(mutex_);
  // The first failure stays, so a link that closes later does not replace the broken pipe error.
  if (!failure_) failure_ = readerGoneError();
}

void OutgoingLinkStream::linkClosed() {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = linkGoneError();
}

IncomingLinkStream::IncomingLinkStream(std::uint32_t number, std::size_t window, StreamSender send)
    : number_(number),
      window_(std::max<std::size_t>(window, 1)),
      send_(std::move(send)),
      pair_(stream::makeBoundStreamPair(window_)) {
  // The writing half is opened at once, so that bytes can be delivered before the application
  // opens its reading half.
  pair_.output->open();
}

IncomingLinkStream::~IncomingLinkStream() { close(); }

void IncomingLinkStream::open() { pair_.input->open(); }

std::ptrdiff_t IncomingLinkStream::read(std::uint8_t* buffer, std::size_t maximum) {
  const std::ptrdiff_t n = pair_.input->read(buffer, maximum);
  std::lock_guard lock(mutex_);
  if (n > 0) {
    unacknowledged_ += static_cast<std::size_t>(n);
    // Acknowledging in batches keeps the messages few; the writer still has room for
    // three quarters of a window while a batch gathers.
    if (unacknowledged_ >= std::max<std::size_t>(window_ / 4, 1)) {
      const auto count = static_cast<std::uint32_t>(unacknowledged_);
      std::uint8_t payload[4] = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                 static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
      send_(streamMessage(LinkMessage::streamAck, number_, payload, sizeof payload));
      unacknowledged_ = 0;
    }
    return n;
  }
  // An empty result after the link closed is a failure rather than an end, but only once nothing
  // is left in the buffer.
  if (n == 0 && failed_ && !pair_.input->hasBytesAvailable()) return -1;
  return n;
}

bool IncomingLinkStream::hasBytesAvailable() const { return pair_.input->hasBytesAvailable(); }

stream::StreamStatus IncomingLinkStream::status() const {
  const stream::StreamStatus status = pair_.input->status();
  std::lock_guard lock(mutex_);
  if (failed_ && status == stream::StreamStatus::atEnd) return stream::StreamStatus::error;
  return status;
}

std::optional<support::DomainError> IncomingLinkStream::error() const {
  std::lock_guard lock(mutex_);
  if (failed_ && !closed_) return linkGoneError();
  return std::nullopt;
}

void IncomingLinkStream::close() {
  pair_.input->close();
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // The destructor comes through here too; closed_ keeps the message from being sent twice.
  if (!failed_) send_(streamMessage(LinkMessage::streamClose, number_));
}

void IncomingLinkStream::waitForActivity(std::chrono::nanoseconds limit) { pair_.input->waitForActivity(limit); }

bool IncomingLinkStream::deliver(const std::uint8_t* bytes, std::size_t length) {
  const std::ptrdiff_t n = pair_.output->write(bytes, length);
  // A reader that closed takes nothing; the writer learns it from the close message.
  if (n < 0) return true;
  // A short write means the writer exceeded its window: bytes are acknowledged only after they
  // have left the buffer, so a writer that keeps count always finds room.
  return static_cast<std::size_t>(n) == length;
}

void IncomingLinkStream::ended() { pair_.output->close(); }

void IncomingLinkStream::linkClosed() {
  {
    std::lock_guard lock(mutex_);
    // Set before the output closes; in the other order a reader could see the end of the pair
    // first and take a broken link for a finished stream.
    failed_ = true;
  }
  pair_.output->close();
}

}  // namespace platform::multipeer
