// Whole frames over a connected stream socket. Reading is bounded before anything is
// allocated: a length word above the cap ends the connection instead of a large allocation.
// A body's buffer has its announced length reserved once, as address space that is not yet
// touched, and is filled in steps as its bytes arrive, so it is never copied as it grows and
// memory follows the bytes a peer actually sent, never the length it announced. A reader may
// also bound the time from a frame's first byte to its last.
// With an account, a reader asks for room for each frame once its length is known and waits for
// it before reading the body (that wait does not count against the frame's bound), and hands
// on, with each frame read whole, the hold that keeps its bytes counted until its call is done.
// A connection's own reader buffers: one recv normally brings a whole small frame, and bytes
// of the next frame stay for the next read. Writing sends the prefix and the body in one
// gather write, without copying the body, and never raises SIGPIPE. Both block; callers own
// one reader and serialize their writers.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/xpc/frame_hold.h"
#include "Platform/xpc/message.h"

namespace platform::xpc {

struct RawFrame {
  std::string header;
  Bytes rest;      // the bytes after the header; decodeFrame decides whether they are a body
  FrameHold hold;  // from the reader's account, if it has one
};

using FrameBound = std::optional<std::chrono::steady_clock::duration>;

using FrameDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Told of the frame a reader has in progress, asked for room for it and before the frame's
// body buffer grows, and asked for a hold on the frame read whole, so that what a connection's
// frames and calls hold can be bounded together with other connections'. A refusal ends the
// read with connectionInvalid.
class FrameAccount {
 public:
  virtual ~FrameAccount() = default;
  // The first byte of a frame arrived.
  virtual bool frameStarted() = 0;
  // The frame in progress is `frameBytes` long in all (length word included); may wait until
  // there is room for it.
  virtual bool admit(std::size_t frameBytes) = 0;
  // The frame in progress needs `bytes` more of buffer.
  virtual bool reserve(std::size_t bytes) = 0;
  // The frame was given up.
  virtual void frameEnded() = 0;
  // The frame was read whole: its buffer now belongs to whoever takes the frame, and what it
  // counts for stays counted until the hold is released.
  virtual FrameHold frameRead() = 0;
};

// Reads the frames of one connection, in order. Only one thread at a time may use a reader.
class FrameReader {
 public:
  // With `readAhead`, a read may take bytes beyond the frame being read, kept for the next
  // frame; without it, each read stops at the frame's end and the socket keeps the rest.
  explicit FrameReader(int fd, bool readAhead = true, FrameAccount* account = nullptr)
      : fd_(fd), readAhead_(readAhead), account_(account) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame. Failures as readFrame's, and timedOut also when `until` passes: then
  // the frame in progress is kept and a later call goes on with it.
  Result<RawFrame> next(FrameBound completionBound = std::nullopt, FrameDeadline until = std::nullopt);

  // Whether bytes of a next frame have already been read from the socket.
  bool hasBuffered() const { return end_ > begin_; }

 private:
  enum class Filled { some, closed, late, refused };
  Filled fill(std::size_t wanted, FrameDeadline deadline);
  Filled receiveBody(FrameDeadline deadline);
  bool growBody(std::size_t size);
  bool admitFrame(std::size_t frameBytes);
  void reset();

  int fd_;
  bool readAhead_;
  FrameAccount* account_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The frame in progress.
  bool started_ = false;
  FrameDeadline frameDeadline_;
  bool headerRead_ = false;
  std::size_t bodyLength_ = 0;
  std::size_t bodyReceived_ = 0;
  RawFrame frame_;
};

// Reads one frame, never a byte beyond it. connectionInvalid at end of stream or on a socket error,
// messageTooLarge above kMaximumFrameBytes, protocolViolation for inconsistent lengths,
// timedOut when `completionBound` is given and the frame's last byte has not arrived within
// it of the first.
Result<RawFrame> readFrame(int fd, FrameBound completionBound = std::nullopt);

// Writes `prefix` (framePrefix) and then `body`.
Status writeFrame(int fd, std::string_view prefix, std::span<const std::uint8_t> body);

// Sends what remains of a frame, `prefix` from `prefixSent` on and then `body` from `bodySent`
// on, in one gather write at a time, advancing both by what went. With `wait` it blocks until
// all went; without, it stops once the socket takes no more for now. False on a socket error.
bool sendFrameRest(int fd, std::string_view prefix, std::size_t& prefixSent, std::span<const std::uint8_t> body,
                   std::size_t& bodySent, bool wait);

// The frame of a call, reply or failure, decoded; combines readFrame and decodeFrame.
Result<Frame> receiveFrame(int fd, FrameBound completionBound = std::nullopt);
// The same through a connection's reader.
Result<Frame> receiveFrame(FrameReader& reader, FrameBound completionBound = std::nullopt,
                           FrameDeadline until = std::nullopt);

}  // namespace platform::xpc
