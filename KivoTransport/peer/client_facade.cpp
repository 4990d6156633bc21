#include "KivoTransport/peer/client_facade.h"

#include <utility>

#include "KivoTransport/peer/pairing_log.h"

namespace kivo::transport {

using platform::log::LogLevel;
using platform::multipeer::MCPeerID;

const platform::log::Logger& clientLog() {
  static const platform::log::Logger logger(transportLogSubsystem, clientLogCategory);
  return logger;
}

std::shared_ptr<KivoClient> KivoClient::create(std::shared_ptr<KivoTransport> transport) {
  auto client = std::make_shared<KivoClient>(Private{}, std::move(transport));
  client->installRelays();
  return client;
}

KivoClient::KivoClient(Private, std::shared_ptr<KivoTransport> transport) : transport_(std::move(transport)) {}

void KivoClient::installRelays() {
  const std::weak_ptr<KivoClient> weak = weak_from_this();
  transport_->onDiscoveredPeersChanged = [weak](std::vector<MCPeerID> peers) {
    std::string names;
    for (const MCPeerID& peer : peers) names += (names.empty() ? "" : ", ") + peer.displayName();
    clientLog().log(LogLevel::debug, "discovered peers: %{private,mask.hash}s", {names});
    const auto client = weak.lock();
    if (client && client->onDiscoveredPeersChanged) client->onDiscoveredPeersChanged(std::move(peers));
  };
  transport_->onConnectionUpdate = [weak](KivoConnectionUpdate update) {
    clientLog().log(LogLevel::info, "connection %{public}s: %{private,mask.hash}s",
                    {rawValue(update.status), update.peerDisplayName});
    const auto client = weak.lock();
    if (client && client->onConnectionUpdate) client->onConnectionUpdate(std::move(update));
  };
  transport_->onError = [weak](std::string message) {
    // Errors are made for display: a peer's text in them already went through escapedPeerText.
    clientLog().log(LogLevel::error, "%{public}s", {platform::log::EscapedText{message}});
    const auto client = weak.lock();
    if (client && client->onError) client->onError(std::move(message));
  };
  transport_->setOnPairingProofRequired([weak](MCPeerID peer) {
    clientLog().log(LogLevel::info, "explicit host approval required for %{private,mask.hash}s", {peer.displayName()});
    const auto client = weak.lock();
    if (client && client->onPairingProofRequired_) client->onPairingProofRequired_(std::move(peer));
  });
  transport_->onReceiveEnvelope = [weak](WireEnvelope envelope, MCPeerID peer) {
    if (const auto* intent = envelope.intentEnvelope()) {
      // Intents travel only from companions to the host.
      clientLog().log(LogLevel::debug, "ignoring host-only intent %{public}s from %{private,mask.hash}s",
                      {support::json::rawValue(intent->kind), peer.displayName()});
      return;
    }
    const auto client = weak.lock();
    if (!client) return;
    if (auto* event = std::get_if<WireEnvelope::EventEnvelope>(&envelope.value)) {
      if (client->onEvent) client->onEvent(std::move(*event));
    } else if (auto* state = std::get_if<WireEnvelope::StateEnvelope>(&envelope.value)) {
      if (client->onState) client->onState(std::move(state->payload));
    }
  };
  transport_->onScreenStreamFrame = [weak](KivoScreenStreamFramePacket packet, MCPeerID peer) {
    const auto client = weak.lock();
    if (client && client->onScreenStreamFrame) client->onScreenStreamFrame(std::move(packet), std::move(peer));
  };
}

void KivoClient::setOnDiscoveryNotice(TextCallback callback) {
  onDiscoveryNotice_ = std::move(callback);
  transport_->setOnDiscoveryNotice(onDiscoveryNotice_);
}

void KivoClient::setOnPairingProofRequired(PeerCallback callback) {
  onPairingProofRequired_ = std::move(callback);
  transport_->setOnPairingProofRequired(onPairingProofRequired_);
}

std::vector<MCPeerID> KivoClient::discoveredPeers() const { return transport_->discoveredPeers(); }
std::vector<MCPeerID> KivoClient::connectedPeers() const { return transport_->connectedPeers(); }

void KivoClient::start(std::string_view displayName) {
  clientLog().log(LogLevel::info, "browsing as %{public}s", {displayName});
  transport_->startClient(displayName);
}

void KivoClient::stop() { transport_->stop(); }

void KivoClient::connect(const MCPeerID& host) { transport_->connect(host); }

void KivoClient::connectRemote(std::string_view host, std::uint16_t port, std::string_view displayName,
                               std::string_view token) {
  transport_->connectRemote(host, port, displayName, token);
}

support::Uuid KivoClient::send(Intent intent, support::Uuid id, std::optional<support::Uuid> correlationId) {
  transport_->sendIntent(std::move(intent), id, correlationId);
  return id;
}

support::Uuid KivoClient::sendIntent(Intent intent, std::optional<support::Uuid> intentID,
                                     std::optional<support::Uuid> correlationId) {
  return send(std::move(intent), intentID.value_or(support::Uuid::random()), correlationId);
}

support::Uuid KivoClient::requestState() { return send(Intent{Intent::RequestState{}}, support::Uuid::random(), {}); }

support::Uuid KivoClient::sendChat(std::string text, KivoChatDeliveryMode mode, std::optional<support::Uuid> intentID,
                                   std::optional<std::string> sessionID) {
  return send(Intent{Intent::ChatSend{std::move(text), mode, std::move(sessionID)}},
              intentID.value_or(support::Uuid::random()), {});
}

support::Uuid KivoClient::sendQuickAction(QuickAction action) {
  return send(Intent{Intent::QuickAction{action}}, support::Uuid::random(), {});
}

support::Uuid KivoClient::requestCapabilities() {
  return send(Intent{Intent::RequestCapabilities{}}, support::Uuid::random(), {});
}

support::Uuid KivoClient::sendSettingsUpdate(KivoSettingsPatch patch, std::optional<support::Uuid> intentID) {
  return send(Intent{Intent::SettingsUpdate{std::move(patch)}}, intentID.value_or(support::Uuid::random()), {});
}

support::Uuid KivoClient::sendOutfitChange(KivoOutfitChange change, std::optional<support::Uuid> intentID) {
  return send(Intent{Intent::OutfitChange{std::move(change)}}, intentID.value_or(support::Uuid::random()), {});
}

support::Uuid KivoClient::requestVoicePlayback(KivoVoicePlaybackRequest request,
                                               std::optional<support::Uuid> intentID) {
  // The host answers under the request's id, so an envelope under any other id could not be
  // matched to its reply.
  const support::Uuid id = request.requestID;
  if (intentID && *intentID != id) throw KivoTransportError::invalidIntentIdentity(id, *intentID);
  return send(Intent{Intent::VoicePlaybackRequest{std::move(request)}}, id, {});
}

support::Uuid KivoClient::cancelVoicePlayback(support::Uuid requestID, std::optional<support::Uuid> intentID) {
  return send(Intent{Intent::VoicePlaybackCancel{requestID}}, intentID.value_or(support::Uuid::random()), requestID);
}

support::Uuid KivoClient::runTerminalCommand(TerminalCommandRequest request, std::optional<support::Uuid> intentID) {
  return send(Intent{Intent::TerminalRun{std::move(request)}}, intentID.value_or(support::Uuid::random()), {});
}

support::Uuid KivoClient::cancelTerminalCommand(support::Uuid requestId) {
  return send(Intent{Intent::TerminalCancel{requestId}}, support::Uuid::random(), requestId);
}

support::Uuid KivoClient::requestPlatformStatus() {
  return send(Intent{Intent::PlatformStatusRequest{}}, support::Uuid::random(), {});
}

support::Uuid KivoClient::runPlatformCommand(KivoPlatformCommandRequest request,
                                             std::optional<support::Uuid> intentID) {
  return send(Intent{Intent::PlatformRunCommand{std::move(request)}}, intentID.value_or(support::Uuid::random()), {});
}

support::Uuid KivoClient::resolvePlatformApproval(KivoPlatformApprovalResolution resolution) {
  return send(Intent{Intent::PlatformResolveApprovalAuthorized{std::move(resolution)}}, support::Uuid::random(), {});
}

support::Uuid KivoClient::sendModelAction(KivoPlatformModelActionRequest request) {
  return send(Intent{Intent::PlatformModelAction{std::move(request)}}, support::Uuid::random(), {});
}

}  // namespace kivo::transport
