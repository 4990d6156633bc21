// The one object through which the host application and a companion use the peer transport.
// It encodes each outgoing wire envelope once and sends those bytes over the multipeer session
// or the sealed remote link, whichever holds each peer; it turns what both paths report into
// envelopes, connection updates, screen frames and error texts for its owner; and it keeps the
// lists of discovered and connected peers. A send that no connected peer would receive throws
// KivoTransportError::noRecipient.
//
// Use on the main queue only: the paths deliver their reports there and the hub has no lock.
// The hub lives in a shared pointer; what it installs in its paths holds it weakly, and its
// destruction stops both paths.
//
//   auto hub = KivoTransport::create();
//   hub->onReceiveEnvelope = [](WireEnvelope envelope, MCPeerID from) { ... };
//   hub->startClient("Ada's iPhone");
//   hub->sendIntent(Intent{Intent::RequestState{}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoProtocol/wire/wire_envelope.h"
#include "KivoTransport/peer/connection_update.h"
#include "KivoTransport/peer/screen_stream_receiver.h"
#include "KivoTransport/peer/transport_paths.h"
#include "Platform/dispatch/queue.h"
#include "Platform/log/unified_log.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

inline constexpr const char* wireLogCategory = "wire";

// The hub's log: subsystem "com.velmora.korvane.transport", category "wire"; made on first use.
const platform::log::Logger& wireLog();

class KivoTransport : public std::enable_shared_from_this<KivoTransport> {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;
  using MCSessionState = platform::multipeer::MCSessionState;
  using Transport = KivoConnectionUpdate::Transport;

  struct Options {
    // Stamps the `ts` of every envelope the hub builds.
    const support::Clock* clock = &support::SystemClock::shared();
    // Where screen-stream receivers hand their frames, errors and ends; empty means the main queue.
    std::optional<platform::dispatch::Queue> queue;
  };

  // The multipeer session with its default stores, and the remote link with a 5 s handshake
  // timeout, at most 16 pending and 8 authenticated host connections.
  static std::shared_ptr<KivoTransport> create();
  // Over the given paths (tests pass fakes).
  static std::shared_ptr<KivoTransport> create(std::shared_ptr<KivoMultipeerPath> multipeer,
                                               std::shared_ptr<KivoRemotePath> remote, Options options);
  static std::shared_ptr<KivoTransport> create(std::shared_ptr<KivoMultipeerPath> multipeer,
                                               std::shared_ptr<KivoRemotePath> remote);

  ~KivoTransport();
  KivoTransport(const KivoTransport&) = delete;
  KivoTransport& operator=(const KivoTransport&) = delete;

  // Each decoded envelope with its sender; used only while onReceiveEnvelopeWithTransport is unset.
  std::function<void(WireEnvelope, MCPeerID)> onReceiveEnvelope;
  // Each decoded envelope with its sender and the path it came over.
  std::function<void(WireEnvelope, MCPeerID, Transport)> onReceiveEnvelopeWithTransport;
  std::function<void(KivoScreenStreamFramePacket, MCPeerID)> onScreenStreamFrame;
  std::function<void(KivoConnectionUpdate)> onConnectionUpdate;
  std::function<void(std::vector<MCPeerID>)> onDiscoveredPeersChanged;
  // Failures of both paths and of decoding, as user-facing texts.
  std::function<void(std::string)> onError;

  // These four are handed on as they are set: the first three to the multipeer session, the
  // last to the remote link. Setting one to empty empties it there too.
  const TextCallback& onDiscoveryNotice() const noexcept { return onDiscoveryNotice_; }
  void setOnDiscoveryNotice(TextCallback callback);
  const PeerCallback& onPairingProofRequired() const noexcept { return onPairingProofRequired_; }
  void setOnPairingProofRequired(PeerCallback callback);
  const InvitationDecisionCallback& onInvitationDecision() const noexcept { return onInvitationDecision_; }
  void setOnInvitationDecision(InvitationDecisionCallback callback);
  const ListenerStateCallback& onRemoteListenerStateChange() const noexcept { return onRemoteListenerStateChange_; }
  void setOnRemoteListenerStateChange(ListenerStateCallback callback);

  // The hosts the multipeer session last reported as discovered.
  const std::vector<MCPeerID>& discoveredPeers() const noexcept { return discoveredPeers_; }
  // The peers connected over either path, one per peer key: the most recent to connect.
  const std::vector<MCPeerID>& connectedPeers() const noexcept { return connectedPeers_; }
  // The display name given to the latest start or remote connect.
  const std::optional<std::string>& localDisplayName() const noexcept { return localDisplayName_; }

  // Starting, inviting, listening and dialling never throw: failures arrive through onError.
  void startHost(std::string_view displayName);
  void startClient(std::string_view displayName);
  void connect(const MCPeerID& host);
  // The hub does not keep the token.
  void startRemoteHost(std::string_view displayName, std::uint16_t port, std::string_view token);
  void stopRemoteHost();
  void connectRemote(std::string_view host, std::uint16_t port, std::string_view displayName, std::string_view token);
  // Stops both paths and forgets every peer and stream; calls no callback of its own accord.
  // The hub may be started again.
  void stop();

  // Encodes once and sends to `to`, or to every connected peer. Throws KivoTransportError
  // (noRecipient, before encoding), support::json::EncodingError, or the multipeer session's
  // support::DomainError (then nothing goes over the remote link either).
  void send(const WireEnvelope& envelope, const std::optional<std::vector<MCPeerID>>& to = std::nullopt);
  // Wraps the message in an envelope with that id and correlation id, the clock's time and the
  // current protocol version, then sends it as send() does.
  void sendIntent(Intent intent, support::Uuid id = support::Uuid::random(),
                  std::optional<support::Uuid> correlationId = std::nullopt,
                  const std::optional<std::vector<MCPeerID>>& to = std::nullopt);
  void sendEvent(Event event, support::Uuid id = support::Uuid::random(),
                 std::optional<support::Uuid> correlationId = std::nullopt,
                 const std::optional<std::vector<MCPeerID>>& to = std::nullopt);
  void sendState(KivoState state, support::Uuid id = support::Uuid::random(),
                 std::optional<support::Uuid> correlationId = std::nullopt,
                 const std::optional<std::vector<MCPeerID>>& to = std::nullopt);
  // An open output stream to the peer over the path that holds it (screen frames go out under
  // KivoScreenStreamCodec::channelName). Throws that path's support::DomainError.
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name, const MCPeerID& peer);

  // The text that tells peers apart across both paths: the peer's archived identifier, or
  // "display-name:" and its display name when it cannot be archived.
  static std::string peerKey(const MCPeerID& peer);

  // The stream keys the hub holds state under, sorted: multipeer receivers and remote buffers.
  std::vector<std::string> activeStreamReceiverKeys() const;
  std::vector<std::string> remoteStreamBufferKeys() const;
  // Bytes buffered under a remote stream key that do not yet form a whole packet.
  std::size_t remoteStreamBufferedBytes(const std::string& key) const;

  struct Private {};
  KivoTransport(Private, std::shared_ptr<KivoMultipeerPath> multipeer, std::shared_ptr<KivoRemotePath> remote,
                Options options);

 private:
  void installPathCallbacks();

  // Whether `peer` is a connection the remote link itself has reported, under a key the
  // multipeer session does not hold, and the link still has a connection under its name.
  bool isRemoteTarget(const MCPeerID& peer, const std::unordered_set<std::string>& multipeerKeys);
  std::unordered_set<std::string> multipeerKeys() const;

  // What the paths report (the receive path).
  void handleReceivedData(const support::Bytes& data, const MCPeerID& peer, Transport transport);
  void handlePeerStateChange(const MCPeerID& peer, MCSessionState state, Transport transport);
  void handleIncomingStream(std::shared_ptr<platform::stream::InputStream> stream, const std::string& name,
                            const MCPeerID& peer);
  void handleRemoteStreamData(support::Bytes chunk, const std::string& name, const MCPeerID& peer);
  void finishScreenStream(const std::string& key, const support::Uuid& token);
  void handleDiscoveredPeers(std::vector<MCPeerID> peers);
  void handleError(std::string text);
  void reportConnection(KivoConnectionUpdate::Status status, const MCPeerID& peer, Transport transport);
  // Drops the stream state of every stream key of that peer key.
  void forgetStreams(const std::string& peerKey);

  const std::shared_ptr<KivoMultipeerPath> mpc_;
  const std::shared_ptr<KivoRemotePath> remote_;
  const support::Clock* const clock_;
  const platform::dispatch::Queue queue_;

  TextCallback onDiscoveryNotice_;
  PeerCallback onPairingProofRequired_;
  InvitationDecisionCallback onInvitationDecision_;
  ListenerStateCallback onRemoteListenerStateChange_;

  std::vector<MCPeerID> discoveredPeers_;
  std::vector<MCPeerID> connectedPeers_;
  std::optional<std::string> localDisplayName_;
  // The keys of peers the remote link has reported connected since the last stop: only these
  // are sent to, or streamed to, over the link.
  std::unordered_set<std::string> remotePeerKeys_;

  std::map<std::string, std::shared_ptr<ScreenStreamReceiver>> activeStreamReceivers_;
  std::map<std::string, support::Uuid> activeStreamReceiverTokens_;
  std::map<std::string, KivoScreenStreamBuffer> remoteStreamBuffers_;
  // Moves whenever stream state is dropped, so a buffer taken out for cutting is not put back
  // after a callback stopped the hub or dropped its peer.
  std::uint64_t streamStateGeneration_ = 0;
};

}  // namespace kivo::transport
