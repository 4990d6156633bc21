/*
 * Adapts a live multipeer session and a live remote socket link to the two interfaces the hub
 * speaks to. Each adapter holds one shared pointer and forwards every call to it, keeping no state
 * of its own. Callbacks go straight into the wrapped object's callback fields, so events travel
 * from there to the hub without passing through the adapter again. Only the session side changes
 * how failures are reported, turning returned errors into exceptions.
 */
#include "KivoTransport/peer/transport_paths.h"

#include <utility>

namespace kivo::transport {

namespace {

using platform::multipeer::MCPeerID;

class SessionPath final : public KivoMultipeerPath {
 public:
  // Shares ownership, so the session lives at least as long as this adapter. The pointer must not
  // be null, since the methods dereference it unchecked.
  explicit SessionPath(std::shared_ptr<MPCSession> session) : session_(std::move(session)) {}

  // Each setter overwrites the single slot in the session, so a second adapter over the same
  // session would replace the first one's callbacks. Nothing here empties the slots when the
  // adapter is destroyed.
  void setOnData(PeerDataCallback callback) override { session_->onData = std::move(callback); }
  void setOnStream(IncomingStreamCallback callback) override { session_->onStream = std::move(callback); }
  void setOnPeerStateChange(PeerStateCallback callback) override { session_->onPeerStateChange = std::move(callback); }
  void setOnDiscoveredPeersChanged(PeerListCallback callback) override {
    session_->onDiscoveredPeersChanged = std::move(callback);
  }
  void setOnError(TextCallback callback) override { session_->onError = std::move(callback); }
  void setOnDiscoveryNotice(TextCallback callback) override { session_->onDiscoveryNotice = std::move(callback); }
  void setOnPairingProofRequired(PeerCallback callback) override {
    session_->onPairingProofRequired = std::move(callback);
  }
  void setOnInvitationDecision(InvitationDecisionCallback callback) override {
    session_->onInvitationDecision = std::move(callback);
  }

  void startHost(std::string_view displayName) override { session_->startHost(displayName); }
  void startClient(std::string_view displayName) override { session_->startClient(displayName); }
  void invite(const MCPeerID& host) override { session_->invite(host); }
  void stop() override { session_->stop(); }

  // Tests for the session object and not for peers, so a host still waiting for its first
  // companion can already count as running.
  bool hasSession() const override { return session_->session() != nullptr; }
  std::vector<MCPeerID> connectedPeers() const override { return session_->connectedPeers(); }
  void send(const support::Bytes& data, const std::optional<std::vector<MCPeerID>>& recipients) override {
    // The session returns its failure as an optional, where empty means success. Dropping the
    // result would hide a failed send from the hub, which expects a throw.
    if (auto failure = session_->send(data, recipients)) throw std::move(*failure);
  }
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name, const MCPeerID& peer) override {
    auto opened = session_->openStream(name, peer);
    // The failure has to be tested first, as value() is meant only for a result that holds a
    // stream.
    if (!opened) throw opened.failure();
    return std::move(opened).value();
  }

 private:
  const std::shared_ptr<MPCSession> session_;
};

class LinkPath final : public KivoRemotePath {
 public:
  explicit LinkPath(std::shared_ptr<KivoRemoteSocketLink> link) : link_(std::move(link)) {}

  void setOnData(PeerDataCallback callback) override { link_->onData = std::move(callback); }
  void setOnStreamData(StreamChunkCallback callback) override { link_->onStreamData = std::move(callback); }
  void setOnPeerStateChange(PeerStateCallback callback) override { link_->onPeerStateChange = std::move(callback); }
  void setOnError(TextCallback callback) override { link_->onError = std::move(callback); }
  void setOnListenerStateChange(ListenerStateCallback callback) override {
    link_->onListenerStateChange = std::move(callback);
  }

  void startHost(std::string_view displayName, std::uint16_t port, std::string_view token) override {
    link_->startHost(displayName, port, token);
  }
  void stopHost() override { link_->stopHost(); }
  void connect(std::string_view host, std::uint16_t port, std::string_view displayName,
               std::string_view token) override {
    link_->connect(host, port, displayName, token);
  }
  void stop() override { link_->stop(); }

  void send(support::Bytes data, std::optional<std::vector<MCPeerID>> recipients) override {
    // Both arguments are owned here and moved on, so the payload is not copied again. Nothing
    // comes back to turn into an exception, unlike in SessionPath::send.
    link_->send(std::move(data), std::move(recipients));
  }
  std::vector<MCPeerID> connectedPeers() override { return link_->connectedPeers(); }
  bool hasConnection(const MCPeerID& peer) override { return link_->hasConnection(peer); }
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name, const MCPeerID& peer) override {
    return link_->openStream(name, peer);
  }

 private:
  const std::shared_ptr<KivoRemoteSocketLink> link_;
};

}  // namespace

std::shared_ptr<KivoMultipeerPath> multipeerPath(std::shared_ptr<MPCSession> session) {
  return std::make_shared<SessionPath>(std::move(session));
}

// The caller may keep its own reference to the link and use it beside the hub, for instance to
// read the bound port.
std::shared_ptr<KivoRemotePath> remotePath(std::shared_ptr<KivoRemoteSocketLink> link) {
  return std::make_shared<LinkPath>(std::move(link));
}

}  // namespace kivo::transport
