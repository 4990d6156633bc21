// One TCP connection of the remote link: its handshake state, its sealed channel, its packet
// output and its read loop. The link creates it and keeps it in its tables; the TCP
// connection's handlers, the read loop and the send completions hold it weakly.
//
// Every send holds `sendLock`, which also guards the session key and both counters, so frames
// never interleave and sealed packets leave in sequence order, whichever thread sends (the link
// queue or a stream pump). Reads, onPacket and onClosed run on the link queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_packet.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"
#include "Platform/crypto/bytes.h"
#include "Platform/dispatch/timer.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/net/tcp_connection.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
 public:
  RemoteConnection(std::shared_ptr<platform::net::TcpConnection> connection, bool isHostSide);

  const support::Uuid id;
  const std::shared_ptr<platform::net::TcpConnection> connection;
  const bool isHostSide;

  // Handshake state; touched on the link queue only.
  std::optional<platform::multipeer::MCPeerID> peer;
  std::optional<std::string> pendingDisplayName;
  std::optional<support::Uuid> pendingSessionID;
  std::optional<support::Bytes> clientNonce;
  std::optional<support::Bytes> serverNonce;
  std::optional<platform::crypto::SecretBytes> pendingSessionKey;

  std::function<void(const RemotePacket&)> onPacket;
  std::function<void()> onClosed;

  std::mutex sendLock;

  // Frames and sends one packet. The caller holds sendLock. Failures cancel the TCP connection.
  void send(const RemotePacket& packet);
  // Arms the read of the next frame; the loop re-arms itself.
  void receiveNextFrame();
  bool hasSessionKey();
  // Whether the other end has sent its first bytes: read, or arrived and still waiting in the
  // socket (link queue only). A connection that has is no longer silent (Platform/net/pending_room.h).
  bool peerHasSent() const { return connection->peerHasSent(); }

  // Under sendLock: the new key, counters back to 0, pending key and session id emptied.
  void installSessionKey(platform::crypto::SecretBytes key);
  // Seals and sends under sendLock; no key, a spent counter or a failure cancels the connection.
  void sendSealed(const RemotePayload& payload);
  // On the link queue. Throws support::DomainError ("KivoTransport" 52),
  // platform::crypto::CryptoError or support::json::DecodingError.
  RemotePayload openSealed(std::uint64_t sequence, platform::crypto::ByteView box);
  // The last sequence accepted (under sendLock).
  std::uint64_t receiveSequence();

  // Ends the handshake if it is still pending when it fires (link queue only).
  std::optional<platform::dispatch::Timer> handshakeTimer;

 private:
  void handleReceive(support::Bytes content, bool atEnd, bool failed);
  // Sends a finished frame; the caller holds sendLock.
  void sendFrame(support::Bytes frame);

  RemoteFrameReader reader_;
  RemoteSealedChannel channel_;  // guarded by sendLock
};

}  // namespace kivo::transport
