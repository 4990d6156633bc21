// Fakes of the hub's two paths for tests and fuzzing: each records what the hub asks of it and
// keeps the callbacks the hub installed, so a test plays the path's side by calling them (they
// run at once, on the calling thread, as the main queue would run them). A recorder turns the
// hub's own callbacks into lines of text for comparing whole sequences. No test framework here.
//
//   auto mpc = std::make_shared<FakeMultipeerPath>();
//   auto link = std::make_shared<FakeRemotePath>();
//   auto hub = KivoTransport::create(mpc, link, fixedClock(clock));
//   HubRecorder seen(*hub);
//   mpc->connect(phone);                 // the session reports the peer connected
//   hub->sendIntent(intent);             // lands in mpc->sends
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KivoTransport/peer/transport_hub.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/multipeer/session_state.h"
#include "Platform/stream/byte_stream.h"
#include "Support/error/domain_error.h"

namespace kivo::transport::testing {

// Hub options whose envelopes are stamped by `clock`.
inline KivoTransport::Options fixedClock(const support::Clock& clock) {
  KivoTransport::Options options;
  options.clock = &clock;
  return options;
}

// An output stream that keeps what is written to it; `path` says which fake opened it.
class RecordingOutputStream : public platform::stream::OutputStream {
 public:
  RecordingOutputStream(std::string path, std::string name, platform::multipeer::MCPeerID peer)
      : path(std::move(path)), name(std::move(name)), peer(std::move(peer)) {}

  void open() override { opened = true; }
  std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
    if (closed) return -1;
    written.insert(written.end(), bytes, bytes + length);
    return static_cast<std::ptrdiff_t>(length);
  }
  bool hasSpaceAvailable() const override { return !closed; }
  platform::stream::StreamStatus status() const override {
    if (closed) return platform::stream::StreamStatus::closed;
    return opened ? platform::stream::StreamStatus::open : platform::stream::StreamStatus::notOpen;
  }
  std::optional<support::DomainError> error() const override { return std::nullopt; }
  void close() override { closed = true; }

  const std::string path;
  const std::string name;
  const platform::multipeer::MCPeerID peer;
  support::Bytes written;
  bool opened = true;
  bool closed = false;
};

struct RecordedSend {
  support::Bytes data;
  std::optional<std::vector<platform::multipeer::MCPeerID>> recipients;
};

class FakeMultipeerPath : public KivoMultipeerPath {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;
  using MCSessionState = platform::multipeer::MCSessionState;

  void setOnData(PeerDataCallback callback) override { onData = std::move(callback); }
  void setOnStream(IncomingStreamCallback callback) override { onStream = std::move(callback); }
  void setOnPeerStateChange(PeerStateCallback callback) override { onPeerStateChange = std::move(callback); }
  void setOnDiscoveredPeersChanged(PeerListCallback callback) override {
    onDiscoveredPeersChanged = std::move(callback);
  }
  void setOnError(TextCallback callback) override { onError = std::move(callback); }
  void setOnDiscoveryNotice(TextCallback callback) override { onDiscoveryNotice = std::move(callback); }
  void setOnPairingProofRequired(PeerCallback callback) override { onPairingProofRequired = std::move(callback); }
  void setOnInvitationDecision(InvitationDecisionCallback callback) override {
    onInvitationDecision = std::move(callback);
  }

  void startHost(std::string_view displayName) override {
    calls.push_back("startHost:" + std::string(displayName));
    running = true;
    discover({});
  }
  void startClient(std::string_view displayName) override {
    calls.push_back("startClient:" + std::string(displayName));
    running = true;
    discover({});
  }
  void invite(const MCPeerID& host) override { calls.push_back("invite:" + host.displayName()); }
  // As the real session: the discovered list is reported empty within the call when it held any.
  void stop() override {
    calls.push_back("stop");
    running = false;
    connected.clear();
    if (!discovered.empty()) discover({});
  }

  bool hasSession() const override { return running; }
  std::vector<MCPeerID> connectedPeers() const override { return connected; }
  void send(const support::Bytes& data, const std::optional<std::vector<MCPeerID>>& recipients) override {
    calls.push_back("send");
    if (sendError) throw *sendError;
    sends.push_back({data, recipients});
  }
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name, const MCPeerID& peer) override {
    calls.push_back("openStream:" + name + ":" + peer.displayName());
    if (streamError) throw *streamError;
    auto stream = std::make_shared<RecordingOutputStream>("local", name, peer);
    streams.push_back(stream);
    return stream;
  }

  // The session's side of things.
  void discover(std::vector<MCPeerID> peers) {
    discovered = peers;
    if (onDiscoveredPeersChanged) onDiscoveredPeersChanged(std::move(peers));
  }
  // Starts a session if none runs, holds the peer as connected and reports it.
  void connect(const MCPeerID& peer) {
    running = true;
    connected.push_back(peer);
    report(peer, MCSessionState::connected);
  }
  // Lets go of the peer (this very object) and reports it not connected.
  void disconnect(const MCPeerID& peer) {
    std::erase(connected, peer);
    report(peer, MCSessionState::notConnected);
  }
  void report(const MCPeerID& peer, MCSessionState state) {
    if (onPeerStateChange) onPeerStateChange(peer, state);
  }
  void receive(const support::Bytes& data, const MCPeerID& peer) {
    if (onData) onData(data, peer);
  }

  PeerDataCallback onData;
  IncomingStreamCallback onStream;
  PeerStateCallback onPeerStateChange;
  PeerListCallback onDiscoveredPeersChanged;
  TextCallback onError;
  TextCallback onDiscoveryNotice;
  PeerCallback onPairingProofRequired;
  InvitationDecisionCallback onInvitationDecision;

  bool running = false;
  std::vector<MCPeerID> connected;
  std::vector<MCPeerID> discovered;
  std::vector<std::string> calls;
  std::vector<RecordedSend> sends;
  std::vector<std::shared_ptr<RecordingOutputStream>> streams;
  std::optional<support::DomainError> sendError;
  std::optional<support::DomainError> streamError;
};

class FakeRemotePath : public KivoRemotePath {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;
  using MCSessionState = platform::multipeer::MCSessionState;

  void setOnData(PeerDataCallback callback) override { onData = std::move(callback); }
  void setOnStreamData(StreamChunkCallback callback) override { onStreamData = std::move(callback); }
  void setOnPeerStateChange(PeerStateCallback callback) override { onPeerStateChange = std::move(callback); }
  void setOnError(TextCallback callback) override { onError = std::move(callback); }
  void setOnListenerStateChange(ListenerStateCallback callback) override {
    onListenerStateChange = std::move(callback);
  }

  void startHost(std::string_view displayName, std::uint16_t port, std::string_view token) override {
    calls.push_back("startHost:" + std::string(displayName) + ":" + std::to_string(port) + ":" + std::string(token));
  }
  void stopHost() override { calls.push_back("stopHost"); }
  void connect(std::string_view host, std::uint16_t port, std::string_view displayName,
               std::string_view token) override {
    calls.push_back("connect:" + std::string(host) + ":" + std::to_string(port) + ":" + std::string(displayName) + ":" +
                    std::string(token));
  }
  // As the real link: no peer state is reported for its own stop.
  void stop() override {
    calls.push_back("stop");
    connected.clear();
  }

  void send(support::Bytes data, std::optional<std::vector<MCPeerID>> recipients) override {
    calls.push_back("send");
    sends.push_back({std::move(data), std::move(recipients)});
  }
  std::vector<MCPeerID> connectedPeers() override { return connected; }
  // As the real link: connections are matched by the display name they announced.
  bool hasConnection(const MCPeerID& peer) override {
    return std::any_of(connected.begin(), connected.end(),
                       [&peer](const MCPeerID& held) { return held.displayName() == peer.displayName(); });
  }
  std::shared_ptr<platform::stream::OutputStream> openStream(const std::string& name, const MCPeerID& peer) override {
    calls.push_back("openStream:" + name + ":" + peer.displayName());
    if (streamError) throw *streamError;
    auto stream = std::make_shared<RecordingOutputStream>("remote", name, peer);
    streams.push_back(stream);
    return stream;
  }

  // The link's side of things.
  void connect(const MCPeerID& peer) {
    connected.push_back(peer);
    report(peer, MCSessionState::connected);
  }
  void disconnect(const MCPeerID& peer) {
    std::erase(connected, peer);
    report(peer, MCSessionState::notConnected);
  }
  void report(const MCPeerID& peer, MCSessionState state) {
    if (onPeerStateChange) onPeerStateChange(peer, state);
  }
  void receive(const support::Bytes& data, const MCPeerID& peer) {
    if (onData) onData(data, peer);
  }
  void receiveStream(const support::Bytes& chunk, const std::string& name, const MCPeerID& peer) {
    if (onStreamData) onStreamData(chunk, name, peer);
  }

  PeerDataCallback onData;
  StreamChunkCallback onStreamData;
  PeerStateCallback onPeerStateChange;
  TextCallback onError;
  ListenerStateCallback onListenerStateChange;

  std::vector<MCPeerID> connected;
  std::vector<std::string> calls;
  std::vector<RecordedSend> sends;
  std::vector<std::shared_ptr<RecordingOutputStream>> streams;
  std::optional<support::DomainError> streamError;
};

// The hub's callbacks as lines: "envelope:<kind>:<peer>:<transport>" (transport "-" when it came
// through onReceiveEnvelope), "frame:<peer>:<sequence>", "update:<status>:<peer>:<transport>",
// "discovered:<names joined by ,>", "error:<text>". Installs all six plain callbacks; pass
// `withTransport` false to leave onReceiveEnvelopeWithTransport unset.
class HubRecorder {
 public:
  explicit HubRecorder(KivoTransport& hub, bool withTransport = true) {
    if (withTransport) {
      hub.onReceiveEnvelopeWithTransport = [this](WireEnvelope envelope, platform::multipeer::MCPeerID peer,
                                                  KivoConnectionUpdate::Transport transport) {
        envelopes.push_back(envelope);
        lines.push_back("envelope:" + std::string(support::json::rawValue(envelope.kind())) + ":" + peer.displayName() +
                        ":" + std::string(rawValue(transport)));
      };
    }
    hub.onReceiveEnvelope = [this](WireEnvelope envelope, platform::multipeer::MCPeerID peer) {
      envelopes.push_back(envelope);
      lines.push_back("envelope:" + std::string(support::json::rawValue(envelope.kind())) + ":" + peer.displayName() +
                      ":-");
    };
    hub.onScreenStreamFrame = [this](KivoScreenStreamFramePacket packet, platform::multipeer::MCPeerID peer) {
      lines.push_back("frame:" + peer.displayName() + ":" + std::to_string(packet.header.sequence));
      frames.push_back(std::move(packet));
    };
    hub.onConnectionUpdate = [this](KivoConnectionUpdate update) {
      lines.push_back("update:" + std::string(rawValue(update.status)) + ":" + update.peerDisplayName + ":" +
                      std::string(rawValue(update.transport)));
    };
    hub.onDiscoveredPeersChanged = [this](std::vector<platform::multipeer::MCPeerID> peers) {
      std::string names;
      for (const auto& peer : peers) names += (names.empty() ? "" : ",") + peer.displayName();
      lines.push_back("discovered:" + names);
    };
    hub.onError = [this](std::string text) { lines.push_back("error:" + text); };
  }

  std::vector<std::string> lines;
  std::vector<WireEnvelope> envelopes;
  std::vector<KivoScreenStreamFramePacket> frames;
};

}  // namespace kivo::transport::testing
