// The remote half of the peer transport: a TCP listener for the host application and dialled
// connections for the companion, each authenticated by a handshake that proves both ends hold
// the same access token (never sent), then carrying envelopes and stream chunks only in
// sealed packets. An authenticated peer appears as an MCPeerID made from the display name it
// announced, so the hub treats remote and multipeer peers alike.
//
// All link state lives on the link queue. Callbacks reach the application on the callback
// queue (the main queue unless told otherwise), each through an asynchronous dispatch that
// holds the link weakly; the argument errors of startHost and connect are called at once on
// the caller's thread. The synchronous look-ups (connectedPeers, hasConnection, openStream)
// must not be called from the link queue.
//
//   auto link = KivoRemoteSocketLink::create(5.0, 16, 8);
//   link->onData = [](support::Bytes envelope, MCPeerID from) { ... };
//   link->startHost("Ada's Mac", 0, token);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KivoProtocol/remote/remote_packet.h"
#include "KivoTransport/peer/remote_connection.h"
#include "KivoTransport/peer/remote_stream_pump.h"
#include "Platform/dispatch/queue.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/multipeer/session_state.h"
#include "Platform/net/tcp_listener.h"
#include "Platform/stream/byte_stream.h"
#include "Support/base64/base64.h"

namespace kivo::transport {

// Trimmed of white space and line breaks, cut to its first 48 characters; "Kivo Remote" when
// nothing is left.
std::string normalizeRemoteDisplayName(std::string_view name);

// "KivoTransport" 40 and 41 of openStream.
support::DomainError remotePeerNotConnectedError();
support::DomainError remoteStreamPairError();

class KivoRemoteSocketLink : public std::enable_shared_from_this<KivoRemoteSocketLink> {
 public:
  struct Options {
    // Where the listener binds: every interface by default, since a companion outside the
    // local network must reach it.
    std::string listenAddress = "0.0.0.0";
    // Where callbacks are delivered; empty means the main queue.
    std::optional<platform::dispatch::Queue> callbackQueue;
    // Unauthenticated host-side connections one source may hold at once (at least 1, at most
    // the pending limit). A source is a local user (or all local peers whose owner cannot be
    // named), an IPv6 /64 or an IPv4 address (Platform/net/socket_owner.h).
    int maximumPendingPerSource = 4;
  };

  // Keeps at least 0.01 s and at least 1 of each count.
  static std::shared_ptr<KivoRemoteSocketLink> create(double handshakeTimeout, int maximumPendingHostConnections,
                                                      int maximumAuthenticatedHostConnections, Options options);
  static std::shared_ptr<KivoRemoteSocketLink> create(double handshakeTimeout, int maximumPendingHostConnections,
                                                      int maximumAuthenticatedHostConnections);

  // Set these before starting; they are read on the callback queue.
  std::function<void(support::Bytes, platform::multipeer::MCPeerID)> onData;
  std::function<void(support::Bytes, std::string, platform::multipeer::MCPeerID)> onStreamData;
  std::function<void(platform::multipeer::MCPeerID, platform::multipeer::MCSessionState)> onPeerStateChange;
  std::function<void(std::string)> onError;
  std::function<void(bool)> onListenerStateChange;

  // Port 0 listens on a free port (see boundPort()).
  void startHost(std::string_view displayName, std::uint16_t port, std::string_view token);
  void stopHost();
  void connect(std::string_view host, std::uint16_t port, std::string_view displayName, std::string_view token);
  void stop();
  // Seals `envelope` to every authenticated peer, or to those whose display name is in `to`.
  void send(support::Bytes envelope, std::optional<std::vector<platform::multipeer::MCPeerID>> to = std::nullopt);

  std::vector<platform::multipeer::MCPeerID> connectedPeers();
  bool hasConnection(const platform::multipeer::MCPeerID& peer);
  // An open output stream whose bytes reach `peer` as streamData chunks. Throws
  // remotePeerNotConnectedError() or remoteStreamPairError().
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& streamName,
                                                             const platform::multipeer::MCPeerID& peer);

  // The port the running listener is bound to, if one runs.
  std::optional<std::uint16_t> boundPort();
  std::size_t streamPumpCount();
  const platform::dispatch::Queue& queue() const { return queue_; }

  struct Private {};
  KivoRemoteSocketLink(Private, double handshakeTimeout, int maximumPending, int maximumAuthenticated, Options options);

 private:
  using ConnectionPtr = std::shared_ptr<RemoteConnection>;

  // Every callback the link hands out holds the link, and the object it is about, weakly: once
  // either is gone the callback does nothing. `f` gets the link (and the object) first.
  template <class F>
  auto weakly(F f);
  template <class Object, class F>
  auto weakly(const std::shared_ptr<Object>& object, F f);
  // Runs `f(link)` on the link queue.
  template <class F>
  void onLinkQueue(F f);
  // Runs `deliver(link)` on the callback queue.
  template <class Deliver>
  void post(Deliver deliver);
  void postError(std::string text);
  void postListenerState(bool ready);
  void postPeerState(const platform::multipeer::MCPeerID& peer, platform::multipeer::MCSessionState state);

  void startHostOnQueue(std::string displayName, std::uint16_t port, std::string token);
  void listenerStateChanged(const std::shared_ptr<platform::net::TcpListener>& reporting,
                            platform::net::ListenerState state, std::optional<platform::net::NetError> error);
  void stopListener(bool closeConnections);
  void closeHostConnections();
  void accept(const std::shared_ptr<platform::net::TcpListener>& reporting,
              std::shared_ptr<platform::net::TcpConnection> tcp);
  // Whether a newcomer of `source` may be let in; when a pending connection gives way to it,
  // that one is removed and cancelled.
  bool makeRoomForPending(const std::string& source);
  void registerPending(const ConnectionPtr& connection);
  // Registers the connection as pending, routes its packets, closing and state changes to the
  // link and starts it. A dialled connection checks its handshake against `clientToken`; an
  // accepted one against the host token in force as each packet arrives.
  void attach(const ConnectionPtr& connection, std::optional<std::string> clientToken, std::string clientName);
  void connectionClosed(const ConnectionPtr& connection);
  void tcpStateChanged(const ConnectionPtr& connection, const std::string& clientName,
                       platform::net::ConnectionState state, std::optional<platform::net::NetError> error);
  void handle(const RemotePacket& packet, const ConnectionPtr& connection, const std::string& token);
  void handleClientHello(const RemoteClientHello& hello, const ConnectionPtr& connection, const std::string& token);
  void handleServerHello(const RemoteServerHello& hello, const ConnectionPtr& connection, const std::string& token);
  void handleClientProof(const RemoteClientProof& proof, const ConnectionPtr& connection);
  void handleSealed(const RemoteSealed& sealed, const ConnectionPtr& connection);
  void authenticate(const ConnectionPtr& connection, platform::crypto::SecretBytes key, const std::string& peerName);
  void closePumps(const ConnectionPtr* only);
  std::size_t hostSideCount(const std::vector<ConnectionPtr>& table) const;
  std::vector<ConnectionPtr> authenticated() const;
  ConnectionPtr connectionFor(const platform::multipeer::MCPeerID& peer) const;

  const double handshakeTimeout_;
  const int maximumPendingHostConnections_;
  const int maximumAuthenticatedHostConnections_;
  const int maximumPendingPerSource_;
  const Options options_;
  const platform::dispatch::Queue queue_;
  const platform::dispatch::Queue callbackQueue_;

  // Link queue only.
  std::shared_ptr<platform::net::TcpListener> listener_;
  std::optional<std::uint16_t> listeningPort_;
  std::vector<std::pair<support::Uuid, ConnectionPtr>> connectionsByID_;  // in order of authentication
  std::vector<ConnectionPtr> pendingConnections_;
  std::map<std::string, std::shared_ptr<RemoteStreamPump>> streamPumps_;
  std::string localDisplayName_ = "Kivo";
  std::string hostToken_;
};

}  // namespace kivo::transport
