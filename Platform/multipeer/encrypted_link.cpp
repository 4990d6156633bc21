/*
 * Runs an encrypted message link over a TCP connection. begin sends an unsealed hello, and the
 * first frame received must complete the handshake and yield the cipher; later frames are opened
 * and passed to the message callback. Messages sent before the cipher exists wait in waiting_.
 * mutex_ guards the cipher, the waiting messages and the closed flag, and is released before the
 * callbacks or close() run. Failures end in close(), which takes effect once.
 */
#include "Platform/multipeer/encrypted_link.h"

namespace platform::multipeer {

std::shared_ptr<EncryptedLink> EncryptedLink::start(std::shared_ptr<net::TcpConnection> connection, LinkRole role,
                                                    support::Bytes ownArchive, LinkLimits limits, dispatch::Queue queue,
                                                    Ready ready, Message message, Closed closed) {
  auto link =
      std::make_shared<EncryptedLink>(Private{}, std::move(connection), role, std::move(ownArchive), limits,
                                      std::move(queue), std::move(ready), std::move(message), std::move(closed));
  // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
  // object.
  link->begin();
  return link;
}

EncryptedLink::EncryptedLink(Private, std::shared_ptr<net::TcpConnection> connection, LinkRole role,
                             support::Bytes ownArchive, LinkLimits limits, dispatch::Queue queue, Ready ready,
                             Message message, Closed closed)
    : connection_(std::move(connection)),
      role_(role),
      limits_(limits),
      queue_(std::move(queue)),
      ready_(std::move(ready)),
      message_(std::move(message)),
      closed_(std::move(closed)),
      handshake_(std::move(ownArchive)),
      reader_(limits.maximumFrameBytes) {}

// Dropping the last reference ends the connection without calling the closed callback.
EncryptedLink::~EncryptedLink() { connection_->cancel(); }

void EncryptedLink::begin() {
  std::weak_ptr<EncryptedLink> weak = weak_from_this();
  // The handlers hold weak references; a strong one would form a cycle, since the link owns the
  // connection.
  connection_->setStateHandler([weak](net::ConnectionState state, std::optional<net::NetError>) {
    auto self = weak.lock();
    if (!self) return;
    if (state == net::ConnectionState::failed || state == net::ConnectionState::cancelled ||
        state == net::ConnectionState::waiting) {
      self->close();
    }
  });
  auto timer = dispatch::Timer::once(queue_, limits_.handshakeTime, [weak] {
    auto self = weak.lock();
    if (!self) return;
    bool done = false;
    {
      std::lock_guard lock(self->mutex_);
      done = self->cipher_.has_value();
    }
    if (!done) self->close();
  });
  if (timer) {
    std::lock_guard lock(mutex_);
    handshakeTimer_.emplace(std::move(timer.value()));
  }
  connection_->start(queue_);
  connection_->send(*encodeFrame(handshake_.hello().encode(), limits_.maximumFrameBytes),
                    [](std::optional<net::NetError>) {});
  receiveMore();
}

void EncryptedLink::receiveMore() {
  std::weak_ptr<EncryptedLink> weak = weak_from_this();
  connection_->receive(1, 64 * 1024, [weak](support::Bytes content, bool atEnd, std::optional<net::NetError> error) {
    auto self = weak.lock();
    if (!self) return;
    // Bytes can arrive together with the end of the stream, so they are processed before closing.
    if (!content.empty()) self->received(content);
    if (atEnd || error) {
      self->close();
      return;
    }
    // The next receive is requested only after this chunk is handled, so reader_ sees the chunks
    // one at a time and in order.
    if (!self->closed()) self->receiveMore();
  });
}

void EncryptedLink::received(const support::Bytes& bytes) {
  reader_.append(bytes);
  // A chunk may hold several frames or only part of one; reader_ keeps the remainder for the next
  // call.
  while (auto frame = reader_.next()) {
    std::unique_lock lock(mutex_);
    if (closed_flag_) return;
    if (!cipher_) {
      LinkHello theirs;
      cipher_ = handshake_.complete(*frame, role_, &theirs);
      if (!cipher_) {
        // close() locks mutex_ itself, so the lock must be given up first.
        lock.unlock();
        close();
        return;
      }
      std::vector<support::Bytes> waiting;
      waiting.swap(waiting_);
      lock.unlock();
      for (const auto& message : waiting) sendSealed(message);
      if (ready_) ready_(MCPeerID::unarchive(theirs.peerArchive).value());
      continue;
    }
    std::optional<support::Bytes> plaintext = cipher_->open(*frame);
    lock.unlock();
    if (!plaintext) {
      close();
      return;
    }
    if (message_) message_(std::move(*plaintext));
  }
  if (reader_.failed()) close();
}

void EncryptedLink::send(support::Bytes message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_flag_) return;
    if (!cipher_) {
      waiting_.push_back(std::move(message));
      return;
    }
  }
  sendSealed(message);
}

void EncryptedLink::sendSealed(const support::Bytes& message) {
  std::optional<support::Bytes> frame;
  {
    std::lock_guard lock(mutex_);
    if (closed_flag_ || !cipher_) return;
    // Sealing and handing to the connection under one lock keeps sequence and wire order equal.
    frame = encodeFrame(cipher_->seal(message), limits_.maximumFrameBytes);
    if (frame) connection_->send(std::move(*frame), [](std::optional<net::NetError>) {});
  }
  // Moving out the contents leaves the optional engaged, so this is true only when nothing was
  // encoded or the link was unusable.
  if (!frame) close();
}

bool EncryptedLink::closed() const {
  std::lock_guard lock(mutex_);
  return closed_flag_;
}

void EncryptedLink::close() {
  Closed closed;
  std::optional<dispatch::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Cancelling the connection below can bring the state handler back here; the flag makes that
    // second call return.
    if (closed_flag_) return;
    closed_flag_ = true;
    // Taken out under the lock and called after it, so the callback may use the link without
    // deadlocking.
    closed = std::move(closed_);
    timer = std::move(handshakeTimer_);
    handshakeTimer_.reset();
  }
  connection_->cancel();
  if (closed) closed();
}

}  // namespace platform::multipeer
