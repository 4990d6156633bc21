// The status of the companion's voice runtime, as the host reports it inside the companion
// snapshot and the autonomy aggregate, and the constants of the built-in voice. Every field is
// optional: a host reports what it knows, and absent differs from every value.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

struct KivoVoiceRuntime {
  std::optional<bool> speaking = std::nullopt;
  std::optional<std::string> speechPhase = std::nullopt;
  std::optional<std::string> voiceIdentity = std::nullopt;
  std::optional<std::string> identityVersion = std::nullopt;
  std::optional<std::string> referenceStatus = std::nullopt;
  std::optional<std::string> referenceChecksum = std::nullopt;
  std::optional<std::string> routingMode = std::nullopt;
  std::optional<std::string> activeBackend = std::nullopt;
  std::optional<std::string> qualityTier = std::nullopt;
  std::optional<std::string> playbackOwner = std::nullopt;
  std::optional<std::string> fallbackReason = std::nullopt;
  std::optional<bool> localFullInstalled = std::nullopt;
  std::optional<bool> localPlaybackSupported = std::nullopt;
  std::optional<bool> localLightInstalled = std::nullopt;
  std::optional<bool> enabled = std::nullopt;
  std::optional<bool> muted = std::nullopt;
  std::optional<bool> listening = std::nullopt;
  std::optional<std::string> inputMode = std::nullopt;
  std::optional<std::string> outputProvider = std::nullopt;
  std::optional<std::string> outputLabel = std::nullopt;
  std::optional<std::string> microphoneStatus = std::nullopt;
  std::optional<std::string> speechRecognitionStatus = std::nullopt;
  std::optional<bool> wakePhraseRequired = std::nullopt;
  std::optional<bool> cloudVoiceConfigured = std::nullopt;
  std::optional<std::string> status = std::nullopt;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> nextAction = std::nullopt;

  friend bool operator==(const KivoVoiceRuntime& a, const KivoVoiceRuntime& b);
};
BOOST_DESCRIBE_STRUCT(KivoVoiceRuntime, (),
                      (speaking, speechPhase, voiceIdentity, identityVersion, referenceStatus, referenceChecksum,
                       routingMode, activeBackend, qualityTier, playbackOwner, fallbackReason, localFullInstalled,
                       localPlaybackSupported, localLightInstalled, enabled, muted, listening, inputMode,
                       outputProvider, outputLabel, microphoneStatus, speechRecognitionStatus, wakePhraseRequired,
                       cloudVoiceConfigured, status, detail, nextAction))
SUPPORT_JSON_DECLARE(KivoVoiceRuntime);

// The built-in voice. No reference recording ships with this library: the checksum is the
// SHA-256 of the UTF-8 text "kivo-v1/5/owner-voice", standing in until one does, so that the
// status fields have a fixed, well-formed value to report and compare.
struct KivoVoiceProfile {
  KivoVoiceProfile() = delete;

  static constexpr std::string_view defaultID = "kivo-v1";
  static constexpr std::string_view version = "5";
  static constexpr std::string_view referenceStatus = "owner-voice";
  static constexpr std::string_view referenceChecksum =
      "90371cc31098b82be29389c2030741bf79bb99d7598b9db0be79b3a887d9f22d";

  // The backends a runtime may use: the list unchanged when a preferred backend is given (even
  // an empty one); otherwise only the entries "localFull" and "localLight", in order and with
  // repetitions.
  static std::vector<std::string> permittedBackends(const std::vector<std::string>& backends,
                                                    const std::optional<std::string>& preferredBackend);
};

}  // namespace kivo
