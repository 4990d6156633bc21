// The service side of a call: what an exported object receives (the method name and its
// optional payload) and the one-shot handle through which it answers. A ReplySender sends at
// most one reply; later sends are ignored, and a sender dropped without sending answers the
// client with replyDropped, so no call is ever left without an answer. Replies may be sent
// from any thread, in any order: an object may hand a call to other work and answer later.
// A sender carries its call's frame hold and lets go of it once the reply is written, so the
// connection's budget counts the call until then (an object should drop a large payload
// before it answers).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Platform/xpc/frame_hold.h"
#include "Platform/xpc/message.h"

namespace platform::xpc {

namespace detail {
class ConnectionWriter;
}

struct IncomingCall {
  std::string method;
  std::optional<Bytes> payload;
};

class ReplySender {
 public:
  ReplySender(std::shared_ptr<detail::ConnectionWriter> writer, std::uint64_t callID, ReplyKind kind,
              FrameHold hold = {});
  ReplySender(ReplySender&& other) noexcept;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  // The shape the method's reply must have; a reply of another shape is replaced by
  // replyDropped (it is a mistake in the exported object, and the client cannot read it).
  ReplyKind kind() const { return kind_; }
  bool sent() const { return writer_ == nullptr; }

  void send(const Reply& reply);

 private:
  void sendFailure(XPCError failure);

  std::shared_ptr<detail::ConnectionWriter> writer_;
  std::uint64_t callID_ = 0;
  ReplyKind kind_ = ReplyKind::dataOrMessage;
  FrameHold hold_;
};

// Implemented by the object a service exports. handleCall runs on the connection's serial
// queue: calls of one connection arrive one at a time, in order; calls of different
// connections may run at the same time. The interface has already been checked: the method
// exists and the payload's presence matches it.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  virtual void handleCall(IncomingCall call, ReplySender reply) = 0;
};

namespace detail {

// The sending half of one connection, shared by every ReplySender of it. Writes are
// serialized; after close() they are dropped. The socket stays open until the last sender
// lets go, so a late reply never reaches a descriptor number reused for something else.
// It also counts the calls still waiting for their reply and whether the connection sits idle
// between frames, so the listener can tell a client at work from one merely holding a slot.
class ConnectionWriter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionWriter(int fd) : fd_(fd), idleSince_(Clock::now().time_since_epoch().count()) {}
  ~ConnectionWriter();
  ConnectionWriter(const ConnectionWriter&) = delete;
  ConnectionWriter& operator=(const ConnectionWriter&) = delete;

  Status write(std::string_view prefix, std::span<const std::uint8_t> body);
  Status writeFailure(std::uint64_t callID, XPCError failure);
  // Stops both directions (waking the reader and a blocked write) and drops later writes.
  void close();
  int fd() const { return fd_; }

  // A call was handed to the exported object / its reply has gone (or been given up).
  void callStarted() { pendingCalls_.fetch_add(1); }
  void callFinished();
  int pendingCalls() const { return pendingCalls_.load(); }

  // Set by the reader while it waits for the next frame; the idle time counts from the later
  // of the last frame and the last reply.
  void setAwaitingFrame(bool awaiting);
  bool awaitingFrame() const { return awaitingFrame_.load(); }
  Clock::time_point idleSince() const { return Clock::time_point(Clock::duration(idleSince_.load())); }
  // Idle: waiting for a frame with no call pending.
  bool idle() const { return awaitingFrame() && pendingCalls() == 0; }

 private:
  void touch() { idleSince_.store(Clock::now().time_since_epoch().count()); }

  std::mutex mutex_;
  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<int> pendingCalls_{0};
  std::atomic<bool> awaitingFrame_{false};
  std::atomic<Clock::rep> idleSince_;
};

}  // namespace detail

}  // namespace platform::xpc
