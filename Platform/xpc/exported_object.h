// The service side of a call: what an exported object receives (the method name and its
// optional payload) and the one-shot handle through which it answers. A ReplySender sends at
// most one reply; later sends are ignored, and a sender dropped without sending answers the
// client with replyDropped, so no call is ever left without an answer. Replies may be sent
// from any thread, in any order: an object may hand a call to other work and answer later.
// Sending from any thread but the connection's own serving thread never waits on the client: a
// reply the socket does not take at once is queued on its connection and written from there,
// so a client that stops reading holds up no thread that answers others. A sender hands its
// call's frame hold on with the reply, which lets go of it once the reply has been written (or
// given up), so the connection's budget counts the call until then (an object should drop a
// large payload before it answers).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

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

  // A reply given as a temporary lends its data to the connection when it cannot go at once,
  // instead of having it copied.
  void send(const Reply& reply);
  void send(Reply&& reply);

 private:
  void sendFailure(XPCError failure);
  void sendReply(const Reply& reply, Bytes* ownedData);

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

// What a frame lets go of once it has been written or given up: the hold on its call's bytes,
// and the call itself when the frame is the call's answer (see ConnectionWriter::callStarted).
struct WriteRelease {
  FrameHold hold;
  bool endsCall = false;
};

// The sending half of one connection, shared by every ReplySender of it. A write never waits on
// the peer: it sends what the socket takes at once and queues the rest of the frame (a copy, or
// the body handed over with it) for the connection's flusher, a thread started the first time a
// frame does not go whole, which writes queued frames in order as the peer reads. Only the
// connection's own serving thread, which serves no other peer, finishes a frame itself. Frames
// leave in the order they were written. A frame that cannot be written within the reply bound
// of when its write began closes the connection: a peer that reads nothing holds no thread, and
// once the bound passes no call's bytes either. The lock is only ever held for a non-blocking send or a
// queue step, never while waiting. After close() writes are dropped and queued frames given up.
// The socket stays open until the last sender lets go, so a late reply never reaches a
// descriptor number reused for something else.
// It also counts the calls still waiting for their reply (a queued reply counts until it has
// gone) and whether the connection sits idle between frames, so the listener can tell a client
// at work from one merely holding a slot.
class ConnectionWriter {
 public:
  using Clock = std::chrono::steady_clock;

  using Release = WriteRelease;

  explicit ConnectionWriter(int fd) : fd_(fd), idleSince_(Clock::now().time_since_epoch().count()) {}
  ~ConnectionWriter();
  ConnectionWriter(const ConnectionWriter&) = delete;
  ConnectionWriter& operator=(const ConnectionWriter&) = delete;

  // Sends `prefix` (framePrefix) and `body`, or queues what the socket does not take at once.
  // connectionInvalid once closed, or on a socket error (which closes the connection).
  Status write(std::string_view prefix, std::span<const std::uint8_t> body, Release release = {});
  // The same for a body the frame may keep while it waits, instead of a copy.
  Status write(std::string_view prefix, Bytes&& body, Release release);
  Status writeFailure(std::uint64_t callID, XPCError failure, Release release = {});
  // How long one frame may take from the start of its write to its last byte; longer closes
  // the connection. Set before the first write.
  void setReplyBound(Clock::duration bound) { replyBound_.store(bound.count()); }
  // Names the thread that serves this connection's calls, and no other connection's: a frame
  // written from it that the socket does not take at once is finished there, within the bound,
  // instead of being handed to the flusher.
  void setServingThread(std::thread::id thread) { servingThread_.store(thread); }
  // Stops both directions (waking the reader and the flusher), gives up queued frames and drops
  // later writes.
  void close();
  bool closed() const { return closed_.load(); }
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
  // What remains of a frame that did not go at once.
  struct Queued {
    std::string prefix;
    Bytes body;
    std::size_t prefixSent = 0;
    std::size_t bodySent = 0;
    std::optional<Clock::time_point> began;  // when its write began
    Release release;
  };

  Status send(std::string_view prefix, std::span<const std::uint8_t> body, Bytes* owned, Release release);
  // The part of a frame from `bodySent` on, taking the body over from `owned` when given, and
  // what it lets go of from `release`.
  static Queued rest(std::string_view prefix, std::span<const std::uint8_t> body, std::size_t bodySent, Bytes* owned,
                     Release& release);
  bool startFlusher();
  bool writeRestHere(std::string_view prefix, std::size_t& prefixSent, std::span<const std::uint8_t> body,
                     std::size_t& bodySent);
  void flush();
  bool drain(std::string_view prefix, std::size_t& prefixSent, std::span<const std::uint8_t> body,
             std::size_t& bodySent, Clock::time_point began);
  bool awaitWritable(Clock::time_point deadline) const;
  void finish(Release& release);
  void touch() { idleSince_.store(Clock::now().time_since_epoch().count()); }

  std::mutex mutex_;
  std::condition_variable queuedChanged_;
  std::deque<Queued> queue_;
  bool flushing_ = false;  // the flusher holds a frame taken from the queue
  std::thread flusher_;
  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> replyBound_{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count()};
  std::atomic<std::thread::id> servingThread_;
  std::atomic<int> pendingCalls_{0};
  std::atomic<bool> awaitingFrame_{false};
  std::atomic<Clock::rep> idleSince_;
};

}  // namespace detail

}  // namespace platform::xpc
