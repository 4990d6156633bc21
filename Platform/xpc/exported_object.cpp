#include "Platform/xpc/exported_object.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

namespace detail {

namespace {

// How often a flusher waiting for room in the socket looks whether its connection was closed.
constexpr auto kWritableSlice = std::chrono::seconds(1);

}  // namespace

ConnectionWriter::~ConnectionWriter() {
  close();
  if (flusher_.joinable()) {
    if (flusher_.get_id() == std::this_thread::get_id()) {
      flusher_.detach();
    } else {
      flusher_.join();
    }
  }
  ::close(fd_);
}

Status ConnectionWriter::write(std::string_view prefix, std::span<const std::uint8_t> body, Release release) {
  return send(prefix, body, nullptr, std::move(release));
}

Status ConnectionWriter::write(std::string_view prefix, Bytes&& body, Release release) {
  return send(prefix, body, &body, std::move(release));
}

Status ConnectionWriter::send(std::string_view prefix, std::span<const std::uint8_t> body, Bytes* owned,
                              Release release) {
  enum class Outcome { written, queued, writeHere, failed } outcome = Outcome::written;
  std::size_t prefixSent = 0, bodySent = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_.load()) {
      outcome = Outcome::failed;
    } else if (queue_.empty() && !flushing_) {
      if (!sendFrameRest(fd_, prefix, prefixSent, body, bodySent, /*wait=*/false)) {
        outcome = Outcome::failed;
      } else if (prefixSent < prefix.size() || bodySent < body.size()) {
        if (servingThread_.load() == std::this_thread::get_id()) {
          flushing_ = true;  // later frames queue behind this one
          outcome = Outcome::writeHere;
        } else {
          queue_.push_back(rest(prefix.substr(prefixSent), body, bodySent, owned, release));
          queue_.back().began = Clock::now();
          outcome = Outcome::queued;
        }
      }
    } else {
      queue_.push_back(rest(prefix, body, 0, owned, release));
      outcome = Outcome::queued;
    }
    if (outcome == Outcome::queued && !startFlusher()) outcome = Outcome::failed;
  }
  if (outcome == Outcome::queued) return {};
  if (outcome == Outcome::writeHere) {
    outcome = writeRestHere(prefix, prefixSent, body, bodySent) ? Outcome::written : Outcome::failed;
  }
  // Written whole, or not at all: what the frame held goes now, outside the lock.
  if (outcome == Outcome::failed) close();
  finish(release);
  return outcome == Outcome::written ? Status() : Status(XPCError::connectionInvalid);
}

// The serving thread waits for its own peer only: it serves no other, and handing the frame to
// the flusher would cost a hand-off on every large reply.
bool ConnectionWriter::writeRestHere(std::string_view prefix, std::size_t& prefixSent,
                                     std::span<const std::uint8_t> body, std::size_t& bodySent) {
  const bool written = drain(prefix, prefixSent, body, bodySent, Clock::now());
  bool handedOn = true;
  {
    std::lock_guard lock(mutex_);
    flushing_ = false;
    if (!closed_.load() && !queue_.empty()) handedOn = startFlusher();  // frames queued meanwhile
  }
  if (!handedOn) close();
  return written;
}

ConnectionWriter::Queued ConnectionWriter::rest(std::string_view prefix, std::span<const std::uint8_t> body,
                                                std::size_t bodySent, Bytes* owned, Release& release) {
  Queued frame;
  frame.prefix = prefix;
  frame.release = Release{std::move(release.hold), std::exchange(release.endsCall, false)};
  if (owned != nullptr) {
    frame.body = std::move(*owned);
    frame.bodySent = bodySent;
  } else {
    frame.body.assign(body.begin() + static_cast<std::ptrdiff_t>(bodySent), body.end());
  }
  return frame;
}

bool ConnectionWriter::startFlusher() {
  if (!flusher_.joinable()) {
    try {
      flusher_ = std::thread([this] { flush(); });
    } catch (const std::system_error&) {
      return false;  // the caller closes the connection, which gives up what was queued
    }
  }
  queuedChanged_.notify_one();
  return true;
}

Status ConnectionWriter::writeFailure(std::uint64_t callID, XPCError failure, Release release) {
  std::string header = encodeFailureHeader(callID, failure);
  return write(framePrefix(header, 0), std::span<const std::uint8_t>(), std::move(release));
}

// The flusher: writes queued frames in order until the connection is closed.
void ConnectionWriter::flush() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queuedChanged_.wait(lock, [this] { return closed_.load() || (!queue_.empty() && !flushing_); });
    if (closed_.load()) return;  // close() gave up what was queued
    Queued frame = std::move(queue_.front());
    queue_.pop_front();
    flushing_ = true;
    lock.unlock();
    if (!frame.began) frame.began = Clock::now();
    if (!drain(frame.prefix, frame.prefixSent, frame.body, frame.bodySent, *frame.began)) close();
    finish(frame.release);
    lock.lock();
    flushing_ = false;
  }
}

// Writes the rest of a frame, waiting for the peer to make room; false when the reply bound
// passes first (counted from `began`), the socket fails or the connection is closed.
bool ConnectionWriter::drain(std::string_view prefix, std::size_t& prefixSent, std::span<const std::uint8_t> body,
                             std::size_t& bodySent, Clock::time_point began) {
  const Clock::time_point deadline = began + Clock::duration(replyBound_.load());
  for (;;) {
    if (closed_.load()) return false;
    if (!sendFrameRest(fd_, prefix, prefixSent, body, bodySent, /*wait=*/false)) return false;
    if (prefixSent == prefix.size() && bodySent == body.size()) return true;
    if (!awaitWritable(deadline)) return false;
  }
}

bool ConnectionWriter::awaitWritable(Clock::time_point deadline) const {
  for (;;) {
    if (closed_.load()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd_, POLLOUT, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, kWritableSlice).count()));
    if (ready > 0) return true;  // room, or an error the next send reports
    if (ready < 0 && errno != EINTR) return true;
  }
}

// The call ends before its bytes go, so whoever sees the bytes gone sees the call ended too.
void ConnectionWriter::finish(Release& release) {
  if (std::exchange(release.endsCall, false)) callFinished();
  release.hold.release();
}

void ConnectionWriter::callFinished() {
  touch();
  pendingCalls_.fetch_sub(1);
}

void ConnectionWriter::setAwaitingFrame(bool awaiting) {
  touch();
  awaitingFrame_.store(awaiting);
}

void ConnectionWriter::close() {
  std::deque<Queued> givenUp;
  {
    std::lock_guard lock(mutex_);
    if (closed_.exchange(true)) return;
    givenUp.swap(queue_);
  }
  ::shutdown(fd_, SHUT_RDWR);
  queuedChanged_.notify_all();
  // Outside the lock: letting go of a hold takes the budget's lock.
  for (Queued& frame : givenUp) finish(frame.release);
}

}  // namespace detail

ReplySender::ReplySender(std::shared_ptr<detail::ConnectionWriter> writer, std::uint64_t callID, ReplyKind kind,
                         FrameHold hold)
    : writer_(std::move(writer)), callID_(callID), kind_(kind), hold_(std::move(hold)) {
  if (writer_) writer_->callStarted();
}

ReplySender::ReplySender(ReplySender&& other) noexcept
    : writer_(std::move(other.writer_)), callID_(other.callID_), kind_(other.kind_), hold_(std::move(other.hold_)) {}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    if (writer_) sendFailure(XPCError::replyDropped);
    writer_ = std::move(other.writer_);
    callID_ = other.callID_;
    kind_ = other.kind_;
    hold_ = std::move(other.hold_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  if (writer_) sendFailure(XPCError::replyDropped);
}

void ReplySender::sendFailure(XPCError failure) {
  std::shared_ptr<detail::ConnectionWriter> writer = std::move(writer_);
  writer_.reset();
  (void)writer->writeFailure(callID_, failure, {std::move(hold_), /*endsCall=*/true});
}

void ReplySender::send(const Reply& reply) { sendReply(reply, nullptr); }

void ReplySender::send(Reply&& reply) {
  sendReply(reply, reply.kind != ReplyKind::boolean && reply.data ? &*reply.data : nullptr);
}

void ReplySender::sendReply(const Reply& reply, Bytes* ownedData) {
  if (!writer_) return;
  if (reply.kind != kind_) return sendFailure(XPCError::replyDropped);
  std::span<const std::uint8_t> body;
  if (reply.kind != ReplyKind::boolean && reply.data) {
    if (reply.data->size() > kMaximumBodyBytes) return sendFailure(XPCError::messageTooLarge);
    body = std::span<const std::uint8_t>(reply.data->data(), reply.data->size());
  }
  std::string header;
  try {
    header = encodeReplyHeader(callID_, reply);
  } catch (const std::exception&) {
    // A message text that is not UTF-8 cannot be carried.
    return sendFailure(XPCError::replyDropped);
  }
  std::shared_ptr<detail::ConnectionWriter> writer = std::move(writer_);
  writer_.reset();
  detail::ConnectionWriter::Release release{std::move(hold_), /*endsCall=*/true};
  if (ownedData != nullptr) {
    (void)writer->write(framePrefix(header, body.size()), std::move(*ownedData), std::move(release));
  } else {
    (void)writer->write(framePrefix(header, body.size()), body, std::move(release));
  }
}

}  // namespace platform::xpc
