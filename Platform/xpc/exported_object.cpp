#include "Platform/xpc/exported_object.h"

#include <sys/socket.h>
#include <unistd.h>

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

namespace detail {

ConnectionWriter::~ConnectionWriter() { ::close(fd_); }

Status ConnectionWriter::write(std::string_view prefix, std::span<const std::uint8_t> body) {
  std::lock_guard lock(mutex_);
  if (closed_.load()) return XPCError::connectionInvalid;
  return writeFrame(fd_, prefix, body);
}

Status ConnectionWriter::writeFailure(std::uint64_t callID, XPCError failure) {
  std::string header = encodeFailureHeader(callID, failure);
  return write(framePrefix(header, 0), {});
}

void ConnectionWriter::callFinished() {
  touch();
  pendingCalls_.fetch_sub(1);
}

void ConnectionWriter::setAwaitingFrame(bool awaiting) {
  touch();
  awaitingFrame_.store(awaiting);
}

// Without the write lock: a write blocked on a peer that reads nothing must not hold up the
// close, and the shutdown is what ends that write.
void ConnectionWriter::close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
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
  (void)writer->writeFailure(callID_, failure);
  hold_.release();
  writer->callFinished();
}

void ReplySender::send(const Reply& reply) {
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
  (void)writer->write(framePrefix(header, body.size()), body);
  hold_.release();
  writer->callFinished();
}

}  // namespace platform::xpc
