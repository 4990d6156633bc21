// The companion state snapshot: the one value in which the host tells its companions how the
// companion character is doing (behaviour, mood, energy, heartbeat, outfit, voice, screen
// watching, texts, model, coding workspace) with the platform snapshot and the autonomy aggregate
// nested inside. It holds, encodes, decodes and compares; it checks nothing beyond JSON types.
// Four fields are required; every other one may be absent, and absent equals only absent. Decoding
// a nested autonomy aggregate stamps its missing heartbeat with the decoder settings' clock.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/autonomy/autonomy_state.h"
#include "KivoProtocol/state/platform_state.h"
#include "KivoProtocol/state/voice_runtime.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

// What the companion wears: an asset name of the outfit catalog per slot, unchecked; absent: none.
struct KivoStateOutfit {
  std::optional<std::string> hat = std::nullopt;
  std::optional<std::string> shirt = std::nullopt;
  std::optional<std::string> pants = std::nullopt;
  std::optional<std::string> shoes = std::nullopt;

  friend bool operator==(const KivoStateOutfit& a, const KivoStateOutfit& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoStateOutfit, (), (hat, shirt, pants, shoes))
SUPPORT_JSON_DECLARE(KivoStateOutfit);

struct KivoState {
  using Outfit = KivoStateOutfit;
  using VoiceRuntime = KivoVoiceRuntime;

  std::string behavior;
  std::int64_t mood = 0;
  std::int64_t energy = 0;
  std::int64_t heartbeat = 0;
  std::optional<Outfit> outfit = std::nullopt;
  std::optional<std::int64_t> battery = std::nullopt;
  std::optional<bool> isMuted = std::nullopt;
  std::optional<bool> quietModeEnabled = std::nullopt;
  std::optional<bool> voiceEnabled = std::nullopt;
  std::optional<VoiceRuntime> voice = std::nullopt;
  std::optional<bool> screenWatchEnabled = std::nullopt;
  std::optional<std::int64_t> screenWatchIntervalSeconds = std::nullopt;
  std::optional<std::string> hostName = std::nullopt;
  std::optional<std::string> heartbeatLabel = std::nullopt;
  std::optional<std::string> screenWatchSummary = std::nullopt;
  std::optional<std::string> bubbleText = std::nullopt;
  std::optional<std::string> companionHeadline = std::nullopt;
  std::optional<std::string> companionPresenceMode = std::nullopt;
  std::optional<std::string> companionMotionSummary = std::nullopt;
  std::optional<std::string> companionWorkAreaPolicy = std::nullopt;
  std::optional<std::string> presenceSystemPhase = std::nullopt;
  std::optional<std::int64_t> screenUnderstandingScore = std::nullopt;
  std::optional<bool> isThinking = std::nullopt;
  std::optional<bool> isListening = std::nullopt;
  std::optional<std::string> providerDisplayName = std::nullopt;
  std::optional<std::string> modelDisplayName = std::nullopt;
  std::optional<bool> remoteProvidersAllowed = std::nullopt;
  std::optional<bool> remoteMemoryShareEnabled = std::nullopt;
  std::optional<std::string> coderWorkspaceName = std::nullopt;
  std::optional<std::int64_t> coderSymbolCount = std::nullopt;
  std::optional<std::string> coderBuildStatus = std::nullopt;
  std::optional<std::int64_t> coderFailingTestCount = std::nullopt;
  std::optional<std::int64_t> coderXCResultIssueCount = std::nullopt;
  std::optional<KivoPlatformState> platform = std::nullopt;
  std::optional<KivoAutonomyState> autonomy = std::nullopt;

  friend bool operator==(const KivoState& a, const KivoState& b);
};
BOOST_DESCRIBE_STRUCT(KivoState, (),
                      (behavior, mood, energy, heartbeat, outfit, battery, isMuted, quietModeEnabled, voiceEnabled,
                       voice, screenWatchEnabled, screenWatchIntervalSeconds, hostName, heartbeatLabel,
                       screenWatchSummary, bubbleText, companionHeadline, companionPresenceMode, companionMotionSummary,
                       companionWorkAreaPolicy, presenceSystemPhase, screenUnderstandingScore, isThinking, isListening,
                       providerDisplayName, modelDisplayName, remoteProvidersAllowed, remoteMemoryShareEnabled,
                       coderWorkspaceName, coderSymbolCount, coderBuildStatus, coderFailingTestCount,
                       coderXCResultIssueCount, platform, autonomy))
SUPPORT_JSON_DECLARE(KivoState);

}  // namespace kivo
