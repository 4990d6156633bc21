#include "Platform/xpc/frame_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace platform::xpc {

namespace {

using Clock = std::chrono::steady_clock;

// The first step of a body's buffer; each later step doubles what has arrived, and only the
// steps are accounted and touched.
constexpr std::size_t kFirstBodyStep = 64u << 10;

// Waits until `fd` is readable or `deadline` passes; false when it passed.
bool awaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left + 1, 1000 * 60)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let recv report the error
  }
}

// What receiveWithin returns when the deadline passed before anything arrived.
constexpr ssize_t kLate = -2;

// Receives what has arrived, waiting for it only until `deadline`. Bytes already there cost one
// call rather than a wait and a call. -1 on a socket error, as recv.
ssize_t receiveWithin(int fd, void* into, std::size_t asked, FrameDeadline deadline) {
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return kLate;
    ssize_t count = ::recv(fd, into, asked, deadline ? MSG_DONTWAIT : 0);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (!deadline || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    if (!awaitReadable(fd, *deadline)) return kLate;
  }
}

// The read-ahead buffer: room for a whole small frame and what follows it. It grows only for
// a larger header, and a large body bypasses it.
constexpr std::size_t kBufferBytes = 16u << 10;

FrameDeadline earlier(FrameDeadline a, FrameDeadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::uint32_t bigEndianWord(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

FrameReader::~FrameReader() {
  if (started_ && account_ != nullptr) account_->frameEnded();
}

bool FrameReader::growBody(std::size_t size) {
  if (frame_.rest.size() >= size) return true;
  if (account_ != nullptr && !account_->reserve(size - frame_.rest.size())) return false;
  // Reserving the whole length at once is what keeps the body from being copied as it grows; a
  // large reservation is fresh address space, so only the steps actually filled are touched.
  // Each step is cleared once, just before its bytes are received over it (the frame's body is a
  // vector of bytes, which cannot hold uninitialised room; clearing in place is cheaper than
  // receiving elsewhere and copying the whole body in afterwards).
  // Where address space is committed strictly, a reservation can fail: the frame is refused.
  try {
    if (frame_.rest.capacity() < bodyLength_) frame_.rest.reserve(bodyLength_);
    frame_.rest.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool FrameReader::admitFrame(std::size_t frameBytes) {
  if (account_ == nullptr) return true;
  const Clock::time_point waitStarted = Clock::now();
  if (!account_->admit(frameBytes)) return false;
  // Waiting for room is the service's doing, not the peer's: the frame's bound leaves it out.
  if (frameDeadline_) *frameDeadline_ += Clock::now() - waitStarted;
  return true;
}

void FrameReader::reset() {
  if (started_ && account_ != nullptr) account_->frameEnded();
  started_ = false;
  frameDeadline_.reset();
  headerRead_ = false;
  bodyLength_ = 0;
  bodyReceived_ = 0;
  frame_ = RawFrame{};
}

FrameReader::Filled FrameReader::fill(std::size_t wanted, FrameDeadline deadline) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ + wanted > buffer_.size() && begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t least = end_ + wanted;
  if (buffer_.size() < least) buffer_.resize(readAhead_ ? std::max(least, kBufferBytes) : least);
  const std::size_t asked = readAhead_ ? buffer_.size() - end_ : wanted;
  ssize_t count = receiveWithin(fd_, buffer_.data() + end_, asked, deadline);
  if (count == kLate) return Filled::late;
  if (count <= 0) return Filled::closed;
  end_ += static_cast<std::size_t>(count);
  return Filled::some;
}

FrameReader::Filled FrameReader::receiveBody(FrameDeadline deadline) {
  const std::size_t missing = bodyLength_ - bodyReceived_;
  const std::size_t unread = end_ - begin_;
  if (unread > 0) {
    const std::size_t taken = std::min(unread, missing);
    if (frame_.rest.size() < bodyReceived_ + taken &&
        !growBody(std::min(bodyLength_, std::max({kFirstBodyStep, bodyReceived_ * 2, bodyReceived_ + taken})))) {
      return Filled::refused;
    }
    std::memcpy(frame_.rest.data() + bodyReceived_, buffer_.data() + begin_, taken);
    begin_ += taken;
    bodyReceived_ += taken;
    return Filled::some;
  }
  // A small body comes with the frame's other bytes; a large one straight into its buffer,
  // which grows in steps that follow what has arrived.
  if (readAhead_ && missing <= kBufferBytes) return fill(missing, deadline);
  const std::size_t step = std::min(bodyLength_, std::max(kFirstBodyStep, bodyReceived_ * 2));
  if (!growBody(step)) return Filled::refused;
  ssize_t count =
      receiveWithin(fd_, frame_.rest.data() + bodyReceived_, step - bodyReceived_, deadline);
  if (count == kLate) return Filled::late;
  if (count <= 0) return Filled::closed;
  bodyReceived_ += static_cast<std::size_t>(count);
  return Filled::some;
}

Result<RawFrame> FrameReader::next(FrameBound completionBound, FrameDeadline until) {
  for (;;) {
    const std::size_t unread = end_ - begin_;
    if (!started_ && unread > 0) {
      // The bound starts with the frame, not before it: waiting for a frame is the caller's.
      started_ = true;
      if (completionBound) frameDeadline_ = Clock::now() + *completionBound;
      if (account_ != nullptr && !account_->frameStarted()) return XPCError::connectionInvalid;
    }
    const FrameDeadline deadline = started_ ? earlier(frameDeadline_, until) : until;
    Filled filled = Filled::some;
    if (!headerRead_) {
      const char* at = buffer_.data() + begin_;
      std::size_t wanted = 0;
      if (unread < 4) {
        wanted = 4 - unread;
      } else {
        const std::uint32_t length = bigEndianWord(at);
        if (length > kMaximumFrameBytes) return XPCError::messageTooLarge;
        if (length < 4) return XPCError::protocolViolation;
        if (unread < 8) {
          wanted = 8 - unread;
        } else {
          const std::uint32_t headerLength = bigEndianWord(at + 4);
          if (headerLength == 0 || headerLength > kMaximumHeaderBytes || headerLength > length - 4) {
            return XPCError::protocolViolation;
          }
          if (unread >= 8 + std::size_t{headerLength}) {
            frame_.header.assign(at + 8, headerLength);
            begin_ += 8 + std::size_t{headerLength};
            bodyLength_ = length - 4 - headerLength;
            if (bodyLength_ > kMaximumBodyBytes) return XPCError::messageTooLarge;
            headerRead_ = true;
            if (!admitFrame(4 + std::size_t{length})) return XPCError::connectionInvalid;
            continue;
          }
          wanted = 8 + std::size_t{headerLength} - unread;
        }
      }
      filled = fill(wanted, deadline);
    } else if (bodyReceived_ < bodyLength_) {
      filled = receiveBody(deadline);
    } else {
      RawFrame complete = std::move(frame_);
      if (account_ != nullptr) complete.hold = account_->frameRead();
      started_ = false;  // read whole, not given up
      reset();
      return complete;
    }
    if (filled == Filled::late) return XPCError::timedOut;
    if (filled == Filled::closed || filled == Filled::refused) return XPCError::connectionInvalid;
  }
}

Result<RawFrame> readFrame(int fd, FrameBound completionBound) {
  FrameReader reader(fd, /*readAhead=*/false);
  return reader.next(completionBound);
}

bool sendFrameRest(int fd, std::string_view prefix, std::size_t& prefixSent, std::span<const std::uint8_t> body,
                   std::size_t& bodySent, bool wait) {
  while (prefixSent < prefix.size() || bodySent < body.size()) {
    iovec parts[2];
    int count = 0;
    if (prefixSent < prefix.size()) {
      parts[count++] = {const_cast<char*>(prefix.data() + prefixSent), prefix.size() - prefixSent};
    }
    if (bodySent < body.size()) {
      parts[count++] = {const_cast<std::uint8_t*>(body.data() + bodySent), body.size() - bodySent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent <= 0) return false;
    auto left = static_cast<std::size_t>(sent);
    const std::size_t fromPrefix = std::min(left, prefix.size() - prefixSent);
    prefixSent += fromPrefix;
    bodySent += left - fromPrefix;
  }
  return true;
}

Status writeFrame(int fd, std::string_view prefix, std::span<const std::uint8_t> body) {
  std::size_t prefixSent = 0, bodySent = 0;
  if (!sendFrameRest(fd, prefix, prefixSent, body, bodySent, /*wait=*/true)) return XPCError::connectionInvalid;
  return {};
}

Result<Frame> receiveFrame(int fd, FrameBound completionBound) {
  Result<RawFrame> raw = readFrame(fd, completionBound);
  if (!raw) return raw.failure();
  return decodeFrame(raw->header, std::move(raw->rest));
}

}  // namespace platform::xpc

namespace platform::xpc {

Result<Frame> receiveFrame(FrameReader& reader, FrameBound completionBound, FrameDeadline until) {
  Result<RawFrame> raw = reader.next(completionBound, until);
  if (!raw) return raw.failure();
  return decodeFrame(raw->header, std::move(raw->rest));
}

}  // namespace platform::xpc
