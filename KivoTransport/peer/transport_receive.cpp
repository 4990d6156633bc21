// The hub's inbound half: what it does with the bytes, peer states, streams, discovered hosts
// and errors that its two paths report. Every handler runs on the main queue.
#include <exception>
#include <utility>

#include "KivoProtocol/screen/packet_drain.h"
#include "KivoTransport/peer/transport_hub.h"
#include "Support/text/escaped_peer_text.h"

namespace kivo::transport {

namespace {

using platform::log::LogLevel;

// Ends the prefix that forgetStreams searches for, so a peer with key "ab" does not match the
// entries of a peer with key "abc".
constexpr const char* streamKeySeparator = "|";
// Keeps a buffer fed by the remote path apart from a receiver for the same peer and stream name:
// for key K and name N they are stored under K|N|remote and K|N.
constexpr const char* remoteStreamKeySuffix = "|remote";

}  // namespace

// Decoding comes before any callback is looked at, so undecodable bytes are logged and reported
// even when no receiver is set. The envelope is moved into one callback: the plain one is used
// only when the one that also takes the path is unset, and with neither set the envelope is
// dropped without an error.
void KivoTransport::handleReceivedData(const support::Bytes& data, const MCPeerID& peer, Transport transport) {
  std::optional<WireEnvelope> envelope;
  try {
    envelope = decodeWire<WireEnvelope>(data.view());
  } catch (const std::exception& failure) {
    // The peer chose its name, and the failure may quote what it sent.
    const std::string from = support::text::escapedPeerText(peer.displayName());
    const std::string why = support::text::escapedPeerText(failure.what());
    // EscapedText marks both strings as escaped already; a second pass would double each
    // backslash.
    wireLog().log(LogLevel::error, "failed to decode envelope from %{public}s: %{public}@",
                  {platform::log::EscapedText{from}, platform::log::EscapedText{why}});
    if (auto report = onError) report("Decode failed from " + from + ": " + why);
    return;
  }
  // The owner's callback may replace itself while it runs, so a copy is called.
  if (auto receive = onReceiveEnvelopeWithTransport) {
    receive(std::move(*envelope), peer, transport);
  } else if (auto receivePlain = onReceiveEnvelope) {
    receivePlain(std::move(*envelope), peer);
  }
}

void KivoTransport::reportConnection(KivoConnectionUpdate::Status status, const MCPeerID& peer, Transport transport) {
  if (auto report = onConnectionUpdate) report(KivoConnectionUpdate{status, peer.displayName(), transport});
}

// Peers are matched by key, not by object, because one peer can turn up as several objects or on
// both paths. A departure is reported as disconnected only when nothing else with the same key is
// found.
void KivoTransport::handlePeerStateChange(const MCPeerID& peer, MCSessionState state, Transport transport) {
  const std::string key = peerKey(peer);
  const auto sameKey = [&key](const MCPeerID& other) { return peerKey(other) == key; };

  if (state == MCSessionState::connected) {
    // Erasing first keeps one entry per key: a peer that connects again, or on its second path,
    // moves to the end as its newest object.
    std::erase_if(connectedPeers_, sameKey);
    connectedPeers_.push_back(peer);
    if (transport == Transport::remote) remotePeerKeys_.insert(key);
    reportConnection(KivoConnectionUpdate::Status::connected, peer, transport);
    return;
  }
  if (state == MCSessionState::connecting) {
    reportConnection(KivoConnectionUpdate::Status::connecting, peer, transport);
    return;
  }
  // Without this check an unknown state would run on into the departure code below and drop the
  // peer.
  if (state != MCSessionState::notConnected) {
    if (auto report = onError)
      report("Unknown connection state for " + support::text::escapedPeerText(peer.displayName()));
    return;
  }

  // The same peer may still be connected through another object or the other path.
  std::optional<MCPeerID> replacement;
  for (const MCPeerID& other : connectedPeers_) {
    if (!(other == peer) && sameKey(other)) {
      replacement = other;
      break;
    }
  }
  const std::vector<MCPeerID> multipeerPeers = mpc_->connectedPeers();
  // Asked separately from the search for a replacement, because one found in the hub's own list
  // does not tell which path holds it.
  const bool heldByMultipeer = std::any_of(multipeerPeers.begin(), multipeerPeers.end(), sameKey);
  if (!replacement) {
    const auto found = std::find_if(multipeerPeers.begin(), multipeerPeers.end(), sameKey);
    if (found != multipeerPeers.end()) replacement = *found;
  }
  if (!replacement) {
    const std::vector<MCPeerID> remotePeers = remote_->connectedPeers();
    const auto found = std::find_if(remotePeers.begin(), remotePeers.end(), sameKey);
    if (found != remotePeers.end()) replacement = *found;
  }
  // Erasing waits until the search is over: the search reads this list, and the key covers the
  // departing object and its replacement alike.
  std::erase_if(connectedPeers_, sameKey);
  if (replacement) {
    connectedPeers_.push_back(*replacement);
    // The peer as a whole is still connected, so its streams are kept and the update names the
    // path that still holds it, which may differ from the one that reported the departure.
    reportConnection(KivoConnectionUpdate::Status::connected, peer,
                     heldByMultipeer ? Transport::local : Transport::remote);
    return;
  }
  forgetStreams(key);
  reportConnection(KivoConnectionUpdate::Status::disconnected, peer, transport);
}

void KivoTransport::forgetStreams(const std::string& peerKey) {
  const std::string prefix = peerKey + streamKeySeparator;
  const auto belongs = [&prefix](const auto& entry) { return entry.first.starts_with(prefix); };
  std::erase_if(activeStreamReceivers_, belongs);
  std::erase_if(activeStreamReceiverTokens_, belongs);
  std::erase_if(remoteStreamBuffers_, belongs);
  // Tells a handleRemoteStreamData call still running further up the stack not to put its buffer
  // back.
  ++streamStateGeneration_;
}

// The list is stored before it is reported, so an owner that asks the hub from inside the callback
// gets the same hosts.
void KivoTransport::handleDiscoveredPeers(std::vector<MCPeerID> peers) {
  discoveredPeers_ = peers;
  if (auto report = onDiscoveredPeersChanged) report(std::move(peers));
}

void KivoTransport::handleError(std::string text) {
  if (auto report = onError) report(std::move(text));
}

// The receiver's callbacks post to the hub's queue and hold the hub weakly, so they do not keep it
// alive, and a task that runs after the hub is gone does nothing.
void KivoTransport::handleIncomingStream(std::shared_ptr<platform::stream::InputStream> stream, const std::string& name,
                                         const MCPeerID& peer) {
  if (name != KivoScreenStreamCodec::channelName) {
    wireLog().log(LogLevel::debug, "ignoring stream %{public}s from %{public}s",
                  {platform::log::peerText(name), platform::log::peerText(peer.displayName())});
    stream->close();
    return;
  }
  const std::string key = peerKey(peer) + streamKeySeparator + name;
  // Names this one receiver, since the key is used again when the peer opens the stream a second
  // time.
  const support::Uuid token = support::Uuid::random();
  const std::weak_ptr<KivoTransport> weak = weak_from_this();
  const platform::dispatch::Queue queue = queue_;

  auto onFrame = [weak, queue](KivoScreenStreamFramePacket packet, MCPeerID from) {
    // Going through a shared pointer lets the packet be moved out inside a lambda whose own
    // captures are const.
    auto shared = std::make_shared<std::pair<KivoScreenStreamFramePacket, MCPeerID>>(std::move(packet), from);
    queue.async([weak, shared] {
      auto hub = weak.lock();
      if (!hub) return;
      if (auto deliver = hub->onScreenStreamFrame) deliver(std::move(shared->first), shared->second);
    });
  };
  auto onError = [weak, queue](std::string text) {
    queue.async([weak, text = std::move(text)] {
      if (auto hub = weak.lock()) hub->handleError(text);
    });
  };
  auto onFinish = [weak, queue, key, token] {
    queue.async([weak, key, token] {
      if (auto hub = weak.lock()) hub->finishScreenStream(key, token);
    });
  };
  auto receiver = std::make_shared<ScreenStreamReceiver>(std::move(stream), peer, std::move(onFrame),
                                                         std::move(onError), std::move(onFinish));
  // A receiver already under this key keeps reading its own stream until that ends.
  activeStreamReceivers_.insert_or_assign(key, receiver);
  activeStreamReceiverTokens_.insert_or_assign(key, token);
  receiver->start();
}

// If a stream with token t1 is followed by another with t2 under the same key, the end of the
// first arrives with t1, does not match, and leaves the newer receiver in place.
void KivoTransport::finishScreenStream(const std::string& key, const support::Uuid& token) {
  const auto stored = activeStreamReceiverTokens_.find(key);
  if (stored == activeStreamReceiverTokens_.end() || !(stored->second == token)) return;
  activeStreamReceiverTokens_.erase(stored);
  activeStreamReceivers_.erase(key);
}

// Chunks need not line up with packets: bytes short of a whole packet wait in remoteStreamBuffers_
// for the next chunk. Frames and errors are reported before this call returns.
void KivoTransport::handleRemoteStreamData(support::Bytes chunk, const std::string& name, const MCPeerID& peer) {
  if (name != KivoScreenStreamCodec::channelName) {
    wireLog().log(LogLevel::debug, "ignoring remote stream %{public}s from %{public}s",
                  {platform::log::peerText(name), platform::log::peerText(peer.displayName())});
    return;
  }
  const std::string key = peerKey(peer) + streamKeySeparator + name + remoteStreamKeySuffix;

  // The buffer is cut outside the map: the owner's frame callback may stop the hub meanwhile.
  KivoScreenStreamBuffer buffer;
  if (auto stored = remoteStreamBuffers_.extract(key)) buffer = std::move(stored.mapped());
  buffer.append(static_cast<std::vector<std::uint8_t>&&>(chunk));
  const std::uint64_t generation = streamStateGeneration_;

  // A header that does not decode costs only its own packet; a refused preamble empties the
  // buffer, since every later byte would be read out of step.
  drainScreenStreamPackets(
      buffer,
      [this, &peer](KivoScreenStreamFramePacket&& packet) {
        if (auto deliver = onScreenStreamFrame) deliver(std::move(packet), peer);
      },
      [this, &peer](const std::string& description) {
        handleError("Remote screen stream decode failed for " + support::text::escapedPeerText(peer.displayName()) +
                    ": " + support::text::escapedPeerText(description));
      });
  // An emptied buffer is stored too, so the key remains. If forgetStreams ran inside a callback,
  // the generations differ and the leftover bytes are dropped.
  if (generation == streamStateGeneration_) remoteStreamBuffers_.insert_or_assign(key, std::move(buffer));
}

}  // namespace kivo::transport
