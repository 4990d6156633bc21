// One encrypted multipeer link over a TCP connection: the hello exchange, then sealed frames
// carrying messages. Any fault (a frame over the limit, a hello that does not decode, a frame
// that does not open, a handshake past its time, the connection ending) closes the link and
// reports it once. Handlers run on the link's queue; send() may come from any thread.
//
//   auto link = EncryptedLink::start(connection, LinkRole::dialer, myArchive, limits, queue,
//                                    onReady, onMessage, onClosed);
//   link->send(message);   // queued until the handshake is done
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/timer.h"
#include "Platform/multipeer/frame_reader.h"
#include "Platform/multipeer/link_cipher.h"
#include "Platform/multipeer/link_limits.h"
#include "Platform/net/tcp_connection.h"

namespace platform::multipeer {

class EncryptedLink : public std::enable_shared_from_this<EncryptedLink> {
 public:
  using Ready = std::function<void(const MCPeerID& other)>;
  using Message = std::function<void(support::Bytes message)>;
  using Closed = std::function<void()>;

  static std::shared_ptr<EncryptedLink> start(std::shared_ptr<net::TcpConnection> connection, LinkRole role,
                                              support::Bytes ownArchive, LinkLimits limits, dispatch::Queue queue,
                                              Ready ready, Message message, Closed closed);
  ~EncryptedLink();

  // Sealed and sent in order once the handshake is done; dropped on a closed link.
  void send(support::Bytes message);
  void close();
  bool closed() const;

  struct Private {};
  EncryptedLink(Private, std::shared_ptr<net::TcpConnection> connection, LinkRole role, support::Bytes ownArchive,
                LinkLimits limits, dispatch::Queue queue, Ready ready, Message message, Closed closed);

 private:
  void begin();
  void receiveMore();
  void received(const support::Bytes& bytes);
  void sendSealed(const support::Bytes& message);

  const std::shared_ptr<net::TcpConnection> connection_;
  const LinkRole role_;
  const LinkLimits limits_;
  dispatch::Queue queue_;
  Ready ready_;
  Message message_;
  Closed closed_;
  LinkHandshake handshake_;
  FrameReader reader_;

  mutable std::mutex mutex_;
  std::optional<LinkCipher> cipher_;
  std::vector<support::Bytes> waiting_;
  bool closed_flag_ = false;
  std::optional<dispatch::Timer> handshakeTimer_;
};

}  // namespace platform::multipeer
