// The companion's side of the peer transport: one typed sender per request the companion makes
// of its Mac, each building one intent and handing it to the hub addressed to every connected
// host, and callbacks for what the Mac sends back (events, state snapshots, screen frames) and
// for what the hub reports. An intent that reaches a companion is dropped with a log line.
//
// The client holds its hub; the relays it installs in the hub hold the client weakly, so a
// released client leaves relays that only log. Use it on the main queue, as the hub.
//
//   auto client = KivoClient::create(KivoTransport::create());
//   client->onEvent = [](Envelope<Event> event) { ... };
//   client->start("Ada's iPhone");
//   client->connect(client->discoveredPeers().front());
//   const support::Uuid id = client->sendChat("Hello");   // throws noRecipient while no Mac is connected
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoProtocol/state/companion_state.h"
#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/event.h"
#include "KivoProtocol/wire/intent.h"
#include "KivoTransport/peer/connection_update.h"
#include "KivoTransport/peer/transport_hub.h"
#include "Platform/log/unified_log.h"
#include "Platform/multipeer/peer_id.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

inline constexpr const char* clientLogCategory = "client";

// The client's log: subsystem "com.velmora.korvane.transport", category "client"; made on first use.
const platform::log::Logger& clientLog();

class KivoClient : public std::enable_shared_from_this<KivoClient> {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;

  // Installs the client's relays in the hub's callbacks.
  static std::shared_ptr<KivoClient> create(std::shared_ptr<KivoTransport> transport);

  KivoClient(const KivoClient&) = delete;
  KivoClient& operator=(const KivoClient&) = delete;

  std::function<void(std::vector<MCPeerID>)> onDiscoveredPeersChanged;
  std::function<void(KivoConnectionUpdate)> onConnectionUpdate;
  // The whole event envelope, as it came.
  std::function<void(Envelope<Event>)> onEvent;
  std::function<void(KivoScreenStreamFramePacket, MCPeerID)> onScreenStreamFrame;
  // The snapshot alone; its envelope's ids are not passed on.
  std::function<void(KivoState)> onState;
  std::function<void(std::string)> onError;

  // These two go straight into the hub (and on to the multipeer session) as they are set, so
  // the session calls them directly; setting one to empty empties the hub's too.
  const TextCallback& onDiscoveryNotice() const noexcept { return onDiscoveryNotice_; }
  void setOnDiscoveryNotice(TextCallback callback);
  const PeerCallback& onPairingProofRequired() const noexcept { return onPairingProofRequired_; }
  void setOnPairingProofRequired(PeerCallback callback);

  // The hub's lists at the moment of the call.
  std::vector<MCPeerID> discoveredPeers() const;
  std::vector<MCPeerID> connectedPeers() const;

  // Browses for Macs over the multipeer session.
  void start(std::string_view displayName);
  void stop();
  // Invites a discovered Mac.
  void connect(const MCPeerID& host);
  void connectRemote(std::string_view host, std::uint16_t port, std::string_view displayName, std::string_view token);

  // Every sender returns the id its envelope went out with and rethrows the hub's failures
  // unchanged (KivoTransportError::noRecipient while no Mac is connected). `intentID` is the
  // envelope id when given, else a fresh one is made.
  support::Uuid sendIntent(Intent intent, std::optional<support::Uuid> intentID = std::nullopt,
                           std::optional<support::Uuid> correlationId = std::nullopt);
  support::Uuid requestState();
  support::Uuid sendChat(std::string text, KivoChatDeliveryMode mode = KivoChatDeliveryMode::send,
                         std::optional<support::Uuid> intentID = std::nullopt,
                         std::optional<std::string> sessionID = std::nullopt);
  support::Uuid sendQuickAction(QuickAction action);
  support::Uuid requestCapabilities();
  support::Uuid sendSettingsUpdate(KivoSettingsPatch patch, std::optional<support::Uuid> intentID = std::nullopt);
  support::Uuid sendOutfitChange(KivoOutfitChange change, std::optional<support::Uuid> intentID = std::nullopt);
  // The envelope id is always the request's own id; an `intentID` other than it throws
  // KivoTransportError::invalidIntentIdentity before anything is sent.
  support::Uuid requestVoicePlayback(KivoVoicePlaybackRequest request,
                                     std::optional<support::Uuid> intentID = std::nullopt);
  // Correlated with the cancelled request.
  support::Uuid cancelVoicePlayback(support::Uuid requestID, std::optional<support::Uuid> intentID = std::nullopt);
  support::Uuid runTerminalCommand(TerminalCommandRequest request,
                                   std::optional<support::Uuid> intentID = std::nullopt);
  // Correlated with the cancelled request, under a fresh envelope id.
  support::Uuid cancelTerminalCommand(support::Uuid requestId);
  support::Uuid requestPlatformStatus();
  support::Uuid runPlatformCommand(KivoPlatformCommandRequest request,
                                   std::optional<support::Uuid> intentID = std::nullopt);
  // Always the authorized resolution intent, whatever the resolution says.
  support::Uuid resolvePlatformApproval(KivoPlatformApprovalResolution resolution);
  support::Uuid sendModelAction(KivoPlatformModelActionRequest request);

  struct Private {};
  KivoClient(Private, std::shared_ptr<KivoTransport> transport);

 private:
  void installRelays();
  support::Uuid send(Intent intent, support::Uuid id, std::optional<support::Uuid> correlationId);

  const std::shared_ptr<KivoTransport> transport_;
  TextCallback onDiscoveryNotice_;
  PeerCallback onPairingProofRequired_;
};

}  // namespace kivo::transport
