/*
 * Puts the host's interface on top of a shared hub: calls go down to the hub, and its reports come
 * back through relays that log first and then call the host's callback if one is set. The relays
 * hold the host weakly, so after the host is released they still log but call nothing. Invitation
 * decisions and listener changes take no relay here; their callbacks are handed to the hub as they
 * are set.
 */
#include "KivoTransport/peer/host_facade.h"

#include <utility>

#include "KivoTransport/peer/pairing_log.h"

namespace kivo::transport {

using platform::log::LogLevel;
using platform::multipeer::MCPeerID;

// Built on the first call and shared afterwards; initialisation of a function-local static is
// thread-safe.
const platform::log::Logger& hostLog() {
  static const platform::log::Logger logger(transportLogSubsystem, hostLogCategory);
  return logger;
}

// Relays go in only after make_shared returns, because weak_from_this() is empty inside the
// constructor and each relay would hold a pointer that never locks.
std::shared_ptr<KivoHost> KivoHost::create(std::shared_ptr<KivoTransport> transport) {
  auto host = std::make_shared<KivoHost>(Private{}, std::move(transport));
  host->installRelays();
  return host;
}

KivoHost::KivoHost(Private, std::shared_ptr<KivoTransport> transport) : transport_(std::move(transport)) {}

void KivoHost::installRelays() {
  // The host owns the hub and the hub stores these relays, so a strong pointer here would form a
  // cycle and neither would be freed.
  const std::weak_ptr<KivoHost> weak = weak_from_this();
  // The hub calls this one only while the transport-aware relay below is unset.
  transport_->onReceiveEnvelope = [weak](WireEnvelope envelope, MCPeerID peer) {
    // Points into the relay's own copy of the envelope, which is why the intent can be moved out
    // below. Other kinds of envelope give null and are dropped without a log line.
    auto* intent = std::get_if<WireEnvelope::IntentEnvelope>(&envelope.value);
    if (!intent) return;
    hostLog().log(LogLevel::debug, "received intent %{public}s from %{private,mask.hash}s",
                  {support::json::rawValue(intent->kind), peer.displayName()});
    // The locked pointer keeps the host alive until its callback returns, even if the callback
    // releases the last outside owner.
    const auto host = weak.lock();
    if (host && host->onIntent) host->onIntent(std::move(*intent), std::move(peer));
  };
  transport_->onReceiveEnvelopeWithTransport = [weak](WireEnvelope envelope, MCPeerID peer, Transport transport) {
    auto* intent = std::get_if<WireEnvelope::IntentEnvelope>(&envelope.value);
    if (!intent) return;
    hostLog().log(LogLevel::debug, "received %{public}s intent %{public}s from %{private,mask.hash}s",
                  {rawValue(transport), support::json::rawValue(intent->kind), peer.displayName()});
    const auto host = weak.lock();
    if (!host) return;
    // Only one of the two callbacks runs, as the intent is moved into it. The one that takes the
    // transport wins; onIntent is the fallback and does not learn the path.
    if (host->onIntentWithTransport) {
      host->onIntentWithTransport(std::move(*intent), std::move(peer), transport);
    } else if (host->onIntent) {
      host->onIntent(std::move(*intent), std::move(peer));
    }
  };
  transport_->onConnectionUpdate = [weak](KivoConnectionUpdate update) {
    // Logged before the update is moved into the callback.
    hostLog().log(LogLevel::info, "connection %{public}s: %{private,mask.hash}s",
                  {rawValue(update.status), update.peerDisplayName});
    const auto host = weak.lock();
    if (host && host->onConnectionUpdate) host->onConnectionUpdate(std::move(update));
  };
  transport_->onError = [weak](std::string message) {
    // Errors are made for display: a peer's text in them already went through escapedPeerText.
    hostLog().log(LogLevel::error, "%{public}s", {platform::log::EscapedText{message}});
    const auto host = weak.lock();
    if (host && host->onError) host->onError(std::move(message));
  };
}

void KivoHost::setOnInvitationDecision(InvitationDecisionCallback callback) {
  // The hub is then given a copy of the member, as the parameter has been moved from.
  onInvitationDecision_ = std::move(callback);
  transport_->setOnInvitationDecision(onInvitationDecision_);
}

void KivoHost::setOnRemoteListenerStateChange(ListenerStateCallback callback) {
  onRemoteListenerStateChange_ = std::move(callback);
  transport_->setOnRemoteListenerStateChange(onRemoteListenerStateChange_);
}

std::vector<MCPeerID> KivoHost::connectedPeers() const { return transport_->connectedPeers(); }

void KivoHost::start(std::string_view displayName) {
  hostLog().log(LogLevel::info, "advertising as %{public}s", {displayName});
  transport_->startHost(displayName);
}

void KivoHost::startRemoteAccess(std::string_view displayName, std::uint16_t port, std::string_view token) {
  // Neither the port nor the token is logged.
  hostLog().log(LogLevel::info, "starting remote access listener as %{public}s", {displayName});
  transport_->startRemoteHost(displayName, port, token);
}

void KivoHost::stopRemoteAccess() { transport_->stopRemoteHost(); }

void KivoHost::stop() { transport_->stop(); }

// Without `to` the list stays absent, which is not the same as an empty list: broadcast passes the
// same absent value to address no one peer in particular. The envelope id is random and not
// returned, so a reply is tied to its request through correlationId.
void KivoHost::send(Event event, std::optional<support::Uuid> correlationId, const std::optional<MCPeerID>& to) {
  std::optional<std::vector<MCPeerID>> recipients;
  if (to) recipients = std::vector<MCPeerID>{*to};
  transport_->sendEvent(std::move(event), support::Uuid::random(), correlationId, recipients);
}

void KivoHost::broadcast(KivoState state) {
  transport_->sendState(std::move(state), support::Uuid::random(), std::nullopt, std::nullopt);
}

// A one-element list limits the snapshot to that peer; like a broadcast, it carries no correlation
// id.
void KivoHost::send(KivoState state, const MCPeerID& to) {
  transport_->sendState(std::move(state), support::Uuid::random(), std::nullopt, std::vector<MCPeerID>{to});
}

std::shared_ptr<platform::stream::OutputStream> KivoHost::openScreenStream(const std::string& name,
                                                                           const MCPeerID& to) {
  return transport_->openStream(name, to);
}

}  // namespace kivo::transport
