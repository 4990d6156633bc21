// The Mac's side of the peer transport: advertises over the multipeer session, optionally
// listens for remote companions, accepts only intents from companions (each with the peer and,
// if wanted, the path it came over) and answers with events and state snapshots, to one peer
// or to all, and opens the named stream screen frames are written to. Events and snapshots a
// companion sends are dropped without a trace.
//
// The host holds its hub; the relays it installs in the hub hold the host weakly, so a released
// host leaves relays that only log. Use it on the main queue, as the hub.
//
//   auto host = KivoHost::create(KivoTransport::create());
//   host->setOnInvitationDecision([](MCPeerID, std::optional<KivoPeerIdentity>, auto decide) { decide(true); });
//   host->onIntentWithTransport = [&](Envelope<Intent> intent, MCPeerID from, auto) {
//     host->send(Event{...}, intent.id, from);
//   };
//   host->start("Ada's Mac");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/state/companion_state.h"
#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/event.h"
#include "KivoProtocol/wire/intent.h"
#include "KivoTransport/peer/connection_update.h"
#include "KivoTransport/peer/transport_hub.h"
#include "Platform/log/unified_log.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/stream/byte_stream.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

inline constexpr const char* hostLogCategory = "host";

// The host's log: subsystem "com.velmora.korvane.transport", category "host"; made on first use.
const platform::log::Logger& hostLog();

class KivoHost : public std::enable_shared_from_this<KivoHost> {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;
  using Transport = KivoConnectionUpdate::Transport;

  // Installs the host's relays in the hub's callbacks.
  static std::shared_ptr<KivoHost> create(std::shared_ptr<KivoTransport> transport);

  KivoHost(const KivoHost&) = delete;
  KivoHost& operator=(const KivoHost&) = delete;

  // An intent arrived; called only while onIntentWithTransport is unset.
  std::function<void(Envelope<Intent>, MCPeerID)> onIntent;
  // An intent arrived over `local` (the multipeer session) or `remote` (the socket link).
  std::function<void(Envelope<Intent>, MCPeerID, Transport)> onIntentWithTransport;
  std::function<void(KivoConnectionUpdate)> onConnectionUpdate;
  std::function<void(std::string)> onError;

  // These two go straight into the hub (and on to the session or the link) as they are set;
  // setting one to empty empties the hub's too. Without an invitation decision the session
  // refuses every invitation.
  const InvitationDecisionCallback& onInvitationDecision() const noexcept { return onInvitationDecision_; }
  void setOnInvitationDecision(InvitationDecisionCallback callback);
  const ListenerStateCallback& onRemoteListenerStateChange() const noexcept { return onRemoteListenerStateChange_; }
  void setOnRemoteListenerStateChange(ListenerStateCallback callback);

  // The hub's connected peers at the moment of the call.
  std::vector<MCPeerID> connectedPeers() const;

  // Advertises over the multipeer session.
  void start(std::string_view displayName);
  void startRemoteAccess(std::string_view displayName, std::uint16_t port, std::string_view token);
  void stopRemoteAccess();
  void stop();

  // Each send goes out under a fresh envelope id and rethrows the hub's failures unchanged
  // (KivoTransportError::noRecipient when no companion would receive it).
  // To `to`, or to every connected companion.
  void send(Event event, std::optional<support::Uuid> correlationId = std::nullopt,
            const std::optional<MCPeerID>& to = std::nullopt);
  void broadcast(KivoState state);
  void send(KivoState state, const MCPeerID& to);
  // Over the remote link for a remote companion, over the multipeer session otherwise. Screen
  // frames use KivoScreenStreamCodec::channelName. Throws the path's support::DomainError.
  std::shared_ptr<platform::stream::OutputStream> openScreenStream(const std::string& name, const MCPeerID& to);

  struct Private {};
  KivoHost(Private, std::shared_ptr<KivoTransport> transport);

 private:
  void installRelays();

  const std::shared_ptr<KivoTransport> transport_;
  InvitationDecisionCallback onInvitationDecision_;
  ListenerStateCallback onRemoteListenerStateChange_;
};

}  // namespace kivo::transport
