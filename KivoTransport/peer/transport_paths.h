// The two paths a transport hub carries messages over, each seen through only what the hub asks
// of it: the multipeer session and the sealed remote socket link. The hub talks to these
// interfaces alone, so tests can stand fakes in for either path; multipeerPath() and
// remotePath() wrap the real session and link.
//
// Callbacks set through these interfaces are delivered on the main queue, as the wrapped
// session and link deliver them. The remote path's synchronous look-ups must not be made from
// the link's own queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoTransport/peer/mpc_session.h"
#include "KivoTransport/peer/peer_identity.h"
#include "KivoTransport/peer/remote_socket_link.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/multipeer/session_state.h"
#include "Platform/stream/byte_stream.h"
#include "Support/base64/base64.h"

namespace kivo::transport {

using PeerDataCallback = std::function<void(support::Bytes, platform::multipeer::MCPeerID)>;
using PeerStateCallback = std::function<void(platform::multipeer::MCPeerID, platform::multipeer::MCSessionState)>;
using PeerListCallback = std::function<void(std::vector<platform::multipeer::MCPeerID>)>;
using TextCallback = std::function<void(std::string)>;
using PeerCallback = std::function<void(platform::multipeer::MCPeerID)>;
using InvitationDecisionCallback =
    std::function<void(platform::multipeer::MCPeerID, std::optional<KivoPeerIdentity>, MPCSession::DecideFunction)>;
using IncomingStreamCallback =
    std::function<void(std::shared_ptr<platform::stream::InputStream>, std::string, platform::multipeer::MCPeerID)>;
using StreamChunkCallback = std::function<void(support::Bytes, std::string, platform::multipeer::MCPeerID)>;
using ListenerStateCallback = std::function<void(bool ready)>;

class KivoMultipeerPath {
 public:
  virtual ~KivoMultipeerPath() = default;

  virtual void setOnData(PeerDataCallback callback) = 0;
  virtual void setOnStream(IncomingStreamCallback callback) = 0;
  virtual void setOnPeerStateChange(PeerStateCallback callback) = 0;
  virtual void setOnDiscoveredPeersChanged(PeerListCallback callback) = 0;
  virtual void setOnError(TextCallback callback) = 0;
  virtual void setOnDiscoveryNotice(TextCallback callback) = 0;
  virtual void setOnPairingProofRequired(PeerCallback callback) = 0;
  virtual void setOnInvitationDecision(InvitationDecisionCallback callback) = 0;

  virtual void startHost(std::string_view displayName) = 0;
  virtual void startClient(std::string_view displayName) = 0;
  virtual void invite(const platform::multipeer::MCPeerID& host) = 0;
  // Reports an empty discovered list within the call when it had discovered hosts.
  virtual void stop() = 0;

  // Whether a multipeer session runs (in either role).
  virtual bool hasSession() const = 0;
  virtual std::vector<platform::multipeer::MCPeerID> connectedPeers() const = 0;
  // To `recipients`, or every connected peer. Throws support::DomainError.
  virtual void send(const support::Bytes& data,
                    const std::optional<std::vector<platform::multipeer::MCPeerID>>& recipients) = 0;
  // An open output stream. Throws support::DomainError.
  virtual std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name,
                                                                     const platform::multipeer::MCPeerID& peer) = 0;
};

class KivoRemotePath {
 public:
  virtual ~KivoRemotePath() = default;

  virtual void setOnData(PeerDataCallback callback) = 0;
  virtual void setOnStreamData(StreamChunkCallback callback) = 0;
  virtual void setOnPeerStateChange(PeerStateCallback callback) = 0;
  virtual void setOnError(TextCallback callback) = 0;
  virtual void setOnListenerStateChange(ListenerStateCallback callback) = 0;

  virtual void startHost(std::string_view displayName, std::uint16_t port, std::string_view token) = 0;
  virtual void stopHost() = 0;
  virtual void connect(std::string_view host, std::uint16_t port, std::string_view displayName,
                       std::string_view token) = 0;
  virtual void stop() = 0;

  // Delivered later to every authenticated connection, or to those announcing the display name
  // of one of `recipients`; failures never come back to the caller.
  virtual void send(support::Bytes data, std::optional<std::vector<platform::multipeer::MCPeerID>> recipients) = 0;
  virtual std::vector<platform::multipeer::MCPeerID> connectedPeers() = 0;
  // Whether a connection announces the peer's display name.
  virtual bool hasConnection(const platform::multipeer::MCPeerID& peer) = 0;
  // An open output stream. Throws support::DomainError.
  virtual std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name,
                                                                     const platform::multipeer::MCPeerID& peer) = 0;
};

std::shared_ptr<KivoMultipeerPath> multipeerPath(std::shared_ptr<MPCSession> session);
std::shared_ptr<KivoRemotePath> remotePath(std::shared_ptr<KivoRemoteSocketLink> link);

}  // namespace kivo::transport
