/*
 * Builds the hub, ties the reports of both paths to it and chooses which path carries each
 * outgoing envelope or stream. The factories make the object first and install its callbacks
 * afterwards, so what a path reports flows through a weak relay into a handler. A send takes one
 * snapshot of the session's peer keys, splits the recipients into session and link targets,
 * encodes, and gives the bytes to the session before the link. The remembered remote keys limit
 * what may go over the link, and stop() clears them with the peer lists and stream state.
 */
#include "KivoTransport/peer/transport_hub.h"

#include <algorithm>
#include <utility>

#include "KivoTransport/peer/pairing_log.h"

namespace kivo::transport {

namespace {

// The weakly held hub a path's callback reports to; does nothing once the hub is gone.
template <class Fn>
auto relay(const std::weak_ptr<KivoTransport>& weak, Fn fn) {
  // The locked pointer lives until the call returns, so a handler that makes the owner drop its
  // last reference does not destroy the hub under itself.
  return [weak, fn](auto&&... arguments) {
    if (auto hub = weak.lock()) fn(*hub, std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace

const platform::log::Logger& wireLog() {
  static const platform::log::Logger logger(transportLogSubsystem, wireLogCategory);
  return logger;
}

std::shared_ptr<KivoTransport> KivoTransport::create() {
  return create(multipeerPath(MPCSession::create()), remotePath(KivoRemoteSocketLink::create(5.0, 16, 8)));
}

std::shared_ptr<KivoTransport> KivoTransport::create(std::shared_ptr<KivoMultipeerPath> multipeer,
                                                     std::shared_ptr<KivoRemotePath> remote) {
  return create(std::move(multipeer), std::move(remote), Options{});
}

std::shared_ptr<KivoTransport> KivoTransport::create(std::shared_ptr<KivoMultipeerPath> multipeer,
                                                     std::shared_ptr<KivoRemotePath> remote, Options options) {
  // Two steps are needed because weak_from_this() yields an empty pointer inside the constructor;
  // relays installed there would never find their hub.
  auto hub = std::make_shared<KivoTransport>(Private{}, std::move(multipeer), std::move(remote), options);
  hub->installPathCallbacks();
  return hub;
}

// A null clock falls back to the system clock and an unset queue to the main queue. Only the
// clock's address is kept, so a clock passed in must outlive the hub.
KivoTransport::KivoTransport(Private, std::shared_ptr<KivoMultipeerPath> multipeer,
                             std::shared_ptr<KivoRemotePath> remote, Options options)
    : mpc_(std::move(multipeer)),
      remote_(std::move(remote)),
      clock_(options.clock ? options.clock : &support::SystemClock::shared()),
      queue_(options.queue ? *options.queue : platform::dispatch::mainQueue()) {}

// Weak pointers to the hub have already expired here, so whatever the paths report while stopping
// is dropped by the relays.
KivoTransport::~KivoTransport() { stop(); }

void KivoTransport::installPathCallbacks() {
  const std::weak_ptr<KivoTransport> weak = weak_from_this();
  // Both paths share the handlers for data, peer state and errors; for the first two, the
  // Transport value is what still tells the paths apart.
  mpc_->setOnData(relay(weak, [](KivoTransport& hub, support::Bytes data, MCPeerID peer) {
    hub.handleReceivedData(data, peer, Transport::local);
  }));
  mpc_->setOnStream(
      relay(weak, [](KivoTransport& hub, std::shared_ptr<platform::stream::InputStream> stream, std::string name,
                     MCPeerID peer) { hub.handleIncomingStream(std::move(stream), name, peer); }));
  mpc_->setOnPeerStateChange(relay(weak, [](KivoTransport& hub, MCPeerID peer, MCSessionState state) {
    hub.handlePeerStateChange(peer, state, Transport::local);
  }));
  mpc_->setOnDiscoveredPeersChanged(relay(
      weak, [](KivoTransport& hub, std::vector<MCPeerID> peers) { hub.handleDiscoveredPeers(std::move(peers)); }));
  mpc_->setOnError(relay(weak, [](KivoTransport& hub, std::string text) { hub.handleError(std::move(text)); }));

  remote_->setOnData(relay(weak, [](KivoTransport& hub, support::Bytes data, MCPeerID peer) {
    hub.handleReceivedData(data, peer, Transport::remote);
  }));
  // The link delivers stream content as chunks of bytes, where the session hands over an input
  // stream to read from, hence two separate stream handlers.
  remote_->setOnStreamData(relay(weak, [](KivoTransport& hub, support::Bytes chunk, std::string name, MCPeerID peer) {
    hub.handleRemoteStreamData(std::move(chunk), name, peer);
  }));
  remote_->setOnPeerStateChange(relay(weak, [](KivoTransport& hub, MCPeerID peer, MCSessionState state) {
    hub.handlePeerStateChange(peer, state, Transport::remote);
  }));
  remote_->setOnError(relay(weak, [](KivoTransport& hub, std::string text) { hub.handleError(std::move(text)); }));
}

// The path receives the callback itself and not a relay, so its calls do not pass through the hub.
// The stored member serves the getter. The next three setters work alike.
void KivoTransport::setOnDiscoveryNotice(TextCallback callback) {
  onDiscoveryNotice_ = std::move(callback);
  mpc_->setOnDiscoveryNotice(onDiscoveryNotice_);
}

void KivoTransport::setOnPairingProofRequired(PeerCallback callback) {
  onPairingProofRequired_ = std::move(callback);
  mpc_->setOnPairingProofRequired(onPairingProofRequired_);
}

void KivoTransport::setOnInvitationDecision(InvitationDecisionCallback callback) {
  onInvitationDecision_ = std::move(callback);
  mpc_->setOnInvitationDecision(onInvitationDecision_);
}

void KivoTransport::setOnRemoteListenerStateChange(ListenerStateCallback callback) {
  onRemoteListenerStateChange_ = std::move(callback);
  remote_->setOnListenerStateChange(onRemoteListenerStateChange_);
}

void KivoTransport::startHost(std::string_view displayName) {
  // Stored before the path is called, so a callback raised during the start already sees the new
  // name.
  localDisplayName_ = std::string(displayName);
  mpc_->startHost(displayName);
}

void KivoTransport::startClient(std::string_view displayName) {
  localDisplayName_ = std::string(displayName);
  mpc_->startClient(displayName);
}

void KivoTransport::connect(const MCPeerID& host) { mpc_->invite(host); }

void KivoTransport::startRemoteHost(std::string_view displayName, std::uint16_t port, std::string_view token) {
  localDisplayName_ = std::string(displayName);
  remote_->startHost(displayName, port, token);
}

void KivoTransport::stopRemoteHost() { remote_->stopHost(); }

void KivoTransport::connectRemote(std::string_view host, std::uint16_t port, std::string_view displayName,
                                  std::string_view token) {
  localDisplayName_ = std::string(displayName);
  remote_->connect(host, port, displayName, token);
}

// The paths stop first, so anything they report into the hub's lists on the way down is wiped by
// the clears that follow. The local display name is kept.
void KivoTransport::stop() {
  mpc_->stop();
  remote_->stop();
  connectedPeers_.clear();
  discoveredPeers_.clear();
  remotePeerKeys_.clear();
  activeStreamReceivers_.clear();
  activeStreamReceiverTokens_.clear();
  remoteStreamBuffers_.clear();
  ++streamStateGeneration_;
}

// A peer "Ada" that cannot be archived gets the key "display-name:Ada", so two such peers with the
// same name share one key.
std::string KivoTransport::peerKey(const MCPeerID& peer) {
  if (auto archived = KivoPeerIdentity::archivedPeerIdentifier(peer)) return std::move(*archived);
  return "display-name:" + peer.displayName();
}

// Asks the session afresh on each call; connectedPeers_ would not do, as it mixes the peers of
// both paths.
std::unordered_set<std::string> KivoTransport::multipeerKeys() const {
  std::unordered_set<std::string> keys;
  for (const MCPeerID& peer : mpc_->connectedPeers()) keys.insert(peerKey(peer));
  return keys;
}

// All three tests are needed: the link reported this key, the session does not hold it, and the
// link has a connection now. Remembered keys outlive a disconnect, so the first test alone would
// accept a peer that has left.
bool KivoTransport::isRemoteTarget(const MCPeerID& peer, const std::unordered_set<std::string>& multipeerKeys) {
  const std::string key = peerKey(peer);
  return remotePeerKeys_.contains(key) && !multipeerKeys.contains(key) && remote_->hasConnection(peer);
}

void KivoTransport::send(const WireEnvelope& envelope, const std::optional<std::vector<MCPeerID>>& to) {
  // Taken once, so the whole recipient list is judged against the same set of session peers.
  const std::unordered_set<std::string> localKeys = multipeerKeys();

  // Left unset, this tells the session to send to all its peers; an engaged but empty list means
  // none of them.
  std::optional<std::vector<MCPeerID>> multipeerTargets;
  std::vector<MCPeerID> remoteTargets;
  if (to) {
    multipeerTargets.emplace();
    // Recipients that neither path holds are skipped without an error as long as at least one
    // other can be reached.
    for (const MCPeerID& peer : *to) {
      if (localKeys.contains(peerKey(peer))) {
        multipeerTargets->push_back(peer);
      } else if (isRemoteTarget(peer, localKeys)) {
        // A given peer goes over the link only when the link itself connected it: a multipeer
        // peer that has left must not reach a token holder who merely announces its name.
        remoteTargets.push_back(peer);
      }
    }
  } else {
    // Peers the session also holds are left out, or they would get the envelope twice.
    for (const MCPeerID& peer : remote_->connectedPeers()) {
      if (!localKeys.contains(peerKey(peer))) remoteTargets.push_back(peer);
    }
  }
  // With a list, its session targets decide; without one, whether the session has peers at all.
  // The list is dereferenced only when `to` is set, which is when it was filled in.
  const bool useMultipeer = mpc_->hasSession() && (to ? !multipeerTargets->empty() : !localKeys.empty());
  if (!useMultipeer && remoteTargets.empty()) throw KivoTransportError::noRecipient();

  const std::string json = encodeWire(envelope);
  support::Bytes bytes(json.begin(), json.end());
  // The session goes first because it may throw, and then the link must not have sent. The bytes
  // are moved only into the last use.
  if (useMultipeer) mpc_->send(bytes, multipeerTargets);
  if (!remoteTargets.empty()) remote_->send(std::move(bytes), std::move(remoteTargets));
}

void KivoTransport::sendIntent(Intent intent, support::Uuid id, std::optional<support::Uuid> correlationId,
                               const std::optional<std::vector<MCPeerID>>& to) {
  send(WireEnvelope::intent(std::move(intent), id, correlationId, clock_->now()), to);
}

void KivoTransport::sendEvent(Event event, support::Uuid id, std::optional<support::Uuid> correlationId,
                              const std::optional<std::vector<MCPeerID>>& to) {
  send(WireEnvelope::event(std::move(event), id, correlationId, clock_->now()), to);
}

void KivoTransport::sendState(KivoState state, support::Uuid id, std::optional<support::Uuid> correlationId,
                              const std::optional<std::vector<MCPeerID>>& to) {
  send(WireEnvelope::state(std::move(state), id, correlationId, clock_->now()), to);
}

std::shared_ptr<platform::stream::OutputStream> KivoTransport::openStream(const std::string& name,
                                                                          const MCPeerID& peer) {
  // Whatever is not a link target goes to the session, even a peer it does not hold, so refusing
  // such a peer is left to the session.
  if (isRemoteTarget(peer, multipeerKeys())) return remote_->openStream(name, peer);
  return mpc_->openStream(name, peer);
}

std::vector<std::string> KivoTransport::activeStreamReceiverKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : activeStreamReceivers_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> KivoTransport::remoteStreamBufferKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : remoteStreamBuffers_) keys.push_back(entry.first);
  return keys;
}

std::size_t KivoTransport::remoteStreamBufferedBytes(const std::string& key) const {
  // Uses find and not operator[], which would create an empty buffer for an unknown key; such a
  // key counts as 0 bytes.
  const auto found = remoteStreamBuffers_.find(key);
  return found == remoteStreamBuffers_.end() ? 0 : found->second.size();
}

}  // namespace kivo::transport
