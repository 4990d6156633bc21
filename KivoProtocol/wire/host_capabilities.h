// What the host application offers a companion, sent in the hostCapabilities event: remote access
// and its transport, terminal commands and their terms, the paired-companion wake, screen
// streaming, the desktop session, browser control, remote input, voice playback, outfits, chat
// features and status texts. A plain snapshot: four fields always present, the rest optional and
// left out when absent. No vocabulary is fixed for the texts and no range for the numbers.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/state/outfit.h"
#include "Support/json/declare.h"

namespace kivo {

struct KivoHostCapabilities {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoHostCapabilities);

  std::string remoteAccessMode{};
  bool terminalSupported = false;
  bool terminalRequiresLocalApproval = false;
  std::int64_t terminalMaxTimeoutSeconds = 0;
  // Hints identify; `remoteAccessTokenHint` is never the token itself.
  std::optional<std::string> remoteAccessProviderHint{};
  std::optional<std::string> tailscaleHostnameHint{};
  std::optional<std::string> remoteEndpointHint{};
  std::optional<std::string> remoteAccessTokenHint{};
  std::optional<std::string> remoteTransportStatus{};
  std::optional<std::int64_t> pairedDeviceCount{};
  std::optional<bool> pairedKivoHubWakeSupported{};
  std::optional<bool> pairedKivoHubWakeAllowed{};
  std::optional<bool> pairedKivoHubWakeStartupRegistered{};
  std::optional<std::string> pairedKivoHubWakeDetail{};
  std::optional<bool> screenStreamSupported{};
  std::optional<std::vector<std::string>> screenStreamModes{};
  std::optional<bool> kivoDesktopSupported{};
  std::optional<bool> browserLiveSupported{};
  std::optional<bool> browserControlsSupported{};
  std::optional<bool> browserPageInputSupported{};
  std::optional<std::string> screenStreamPreferredCodec{};
  std::optional<std::string> screenStreamCodecStatus{};
  std::optional<std::string> cellularReconnectStatus{};
  std::optional<std::int64_t> queuedOfflineCommandCount{};
  std::optional<std::string> proofCenterStatus{};
  std::optional<std::string> proofCenterNextAction{};
  std::optional<std::string> manualQAStatus{};
  std::optional<std::string> distributionStatus{};
  std::optional<std::string> workpadSyncStatus{};
  std::optional<bool> operatorPanicAvailable{};
  std::optional<bool> rollbackAvailable{};
  std::optional<bool> remoteInputAbsoluteSupported{};
  std::optional<bool> remoteAttentionMarkSupported{};
  std::optional<bool> workpadPresenceSupported{};
  std::optional<bool> voicePlaybackSupported{};
  std::optional<std::string> voicePlaybackProfileID{};
  // The host's own limits; the voice playback checks do not read them.
  std::optional<std::int64_t> voicePlaybackMaxTextBytes{};
  std::optional<std::int64_t> voicePlaybackMaxAudioBytes{};
  std::optional<bool> outfitEditingSupported{};
  // One element that does not decode fails the whole record.
  std::optional<std::vector<KivoOutfitUnlockStatus>> outfitUnlocks{};
  std::optional<bool> chatControlSupported{};
  std::optional<bool> sharedChatSessionSupported{};
  std::optional<bool> chatContinuitySupported{};

  friend bool operator==(const KivoHostCapabilities& a, const KivoHostCapabilities& b);
};
BOOST_DESCRIBE_STRUCT(KivoHostCapabilities, (),
                      (remoteAccessMode, terminalSupported, terminalRequiresLocalApproval, terminalMaxTimeoutSeconds,
                       remoteAccessProviderHint, tailscaleHostnameHint, remoteEndpointHint, remoteAccessTokenHint,
                       remoteTransportStatus, pairedDeviceCount, pairedKivoHubWakeSupported, pairedKivoHubWakeAllowed,
                       pairedKivoHubWakeStartupRegistered, pairedKivoHubWakeDetail, screenStreamSupported,
                       screenStreamModes, kivoDesktopSupported, browserLiveSupported, browserControlsSupported,
                       browserPageInputSupported, screenStreamPreferredCodec, screenStreamCodecStatus,
                       cellularReconnectStatus, queuedOfflineCommandCount, proofCenterStatus, proofCenterNextAction,
                       manualQAStatus, distributionStatus, workpadSyncStatus, operatorPanicAvailable, rollbackAvailable,
                       remoteInputAbsoluteSupported, remoteAttentionMarkSupported, workpadPresenceSupported,
                       voicePlaybackSupported, voicePlaybackProfileID, voicePlaybackMaxTextBytes,
                       voicePlaybackMaxAudioBytes, outfitEditingSupported, outfitUnlocks, chatControlSupported,
                       sharedChatSessionSupported, chatContinuitySupported))
SUPPORT_JSON_DECLARE(KivoHostCapabilities);

}  // namespace kivo
