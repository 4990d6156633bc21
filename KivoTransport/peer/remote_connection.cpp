/*
 * Turns packets and payloads into frames for one TCP connection and runs its read loop, where each
 * receive is armed by the one before. Received bytes pass through the frame reader to onPacket,
 * while sealed sends go from the channel to the socket under one lock. Failed sends and refused
 * frames cancel the TCP connection; openSealed instead lets exceptions reach its caller.
 */
#include "KivoTransport/peer/remote_connection.h"

namespace kivo::transport {

RemoteConnection::RemoteConnection(std::shared_ptr<platform::net::TcpConnection> tcp, bool hostSide)
    : id(support::Uuid::random()), connection(std::move(tcp)), isHostSide(hostSide) {}

void RemoteConnection::send(const RemotePacket& packet) {
  support::Bytes frame;
  try {
    frame = makeRemotePacketFrame(packet);
  } catch (const std::exception&) {
    connection->cancel();
    return;
  }
  sendFrame(std::move(frame));
}

void RemoteConnection::sendFrame(support::Bytes frame) {
  // The completion must not keep this object alive while a send is pending. An object not owned by
  // a shared_ptr would give an empty pointer here, and errors would go unhandled.
  std::weak_ptr<RemoteConnection> weak = weak_from_this();
  connection->send(std::move(frame), [weak](std::optional<platform::net::NetError> error) {
    if (!error) return;
    if (auto self = weak.lock()) self->connection->cancel();
  });
}

void RemoteConnection::receiveNextFrame() {
  const auto request = reader_.request();
  std::weak_ptr<RemoteConnection> weak = weak_from_this();
  connection->receive(request.minimum, request.maximum,
                      [weak](support::Bytes content, bool atEnd, std::optional<platform::net::NetError> error) {
                        if (auto self = weak.lock()) self->handleReceive(std::move(content), atEnd, error.has_value());
                      });
}

void RemoteConnection::handleReceive(support::Bytes content, bool atEnd, bool failed) {
  auto step =
      reader_.take(std::span<const std::uint8_t>(content.data(), content.size()), atEnd, failed, hasSessionKey());
  // sendLock is free again by now, so the handler may take it to send or to install a key.
  if (step.packet && onPacket) onPacket(*step.packet);
  // The packet is moved away once onPacket returns, so a handler must copy whatever it wants to
  // keep.
  reader_.recycle(std::move(step.packet));
  switch (step.next) {
    case RemoteFrameReader::Next::readMore: receiveNextFrame(); break;
    case RemoteFrameReader::Next::closed:
      if (onClosed) onClosed();
      break;
    case RemoteFrameReader::Next::refused: connection->cancel(); break;
  }
}

// The mutex is not recursive: calling this while holding sendLock, as send requires, would
// deadlock.
bool RemoteConnection::hasSessionKey() {
  std::lock_guard lock(sendLock);
  return channel_.hasSessionKey();
}

void RemoteConnection::installSessionKey(platform::crypto::SecretBytes key) {
  std::lock_guard lock(sendLock);
  channel_.installSessionKey(std::move(key));
  pendingSessionKey.reset();
  pendingSessionID.reset();
}

void RemoteConnection::sendSealed(const RemotePayload& payload) {
  // Sealing and sending share one lock scope; otherwise a thread with sequence 2 could send before
  // the one holding sequence 1.
  std::lock_guard lock(sendLock);
  std::optional<support::Bytes> frame = channel_.sealFrame(payload);
  if (!frame) {
    connection->cancel();
    return;
  }
  sendFrame(std::move(*frame));
}

RemotePayload RemoteConnection::openSealed(std::uint64_t sequence, platform::crypto::ByteView box) {
  std::lock_guard lock(sendLock);
  return channel_.open(sequence, box);
}

std::uint64_t RemoteConnection::receiveSequence() {
  std::lock_guard lock(sendLock);
  return channel_.receiveSequence();
}

}  // namespace kivo::transport
