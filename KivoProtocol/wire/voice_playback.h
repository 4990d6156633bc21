// Voice playback: a companion asks the host application to speak a text with a named voice
// profile, and the host reports each stage with the synthesized audio. Size limits, the
// request's freshness window and the ready-audio test are checks the receiver runs on request;
// coding applies none of them.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoVoicePlaybackRequest {
  static constexpr std::size_t maximumTextBytes = 4000;      // of the trimmed text
  static constexpr std::size_t maximumProfileIDBytes = 128;  // of the trimmed profile id
  static constexpr double maximumAge = 600;                  // seconds
  static constexpr double maximumFutureSkew = 60;            // seconds

  support::Uuid requestID{};  // also the id of the envelope that carries the request
  support::Uuid replyRequestID{};
  std::string text{};
  std::string profileID{};
  support::Date requestedAt{};

  // The trimmed text holds 1 to 4000 UTF-8 bytes and the trimmed profile id 1 to 128.
  bool isBounded() const;
  // At most 600 seconds old and at most 60 seconds ahead of `now`, both inclusive; NaN is stale.
  bool isFresh(support::Date now) const;

  friend bool operator==(const KivoVoicePlaybackRequest& a, const KivoVoicePlaybackRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoVoicePlaybackRequest, (), (requestID, replyRequestID, text, profileID, requestedAt))
SUPPORT_JSON_DECLARE(KivoVoicePlaybackRequest);

SUPPORT_JSON_STRING_ENUM(KivoVoicePlaybackPhase, (queued, "queued"), (synthesizing, "synthesizing"),
                         (ready, "ready"), (completed, "completed"), (cancelled, "cancelled"), (failed, "failed"),
                         (unavailable, "unavailable"), (busy, "busy"));

// Every phase but queued and synthesizing ends the playback.
bool isFinal(KivoVoicePlaybackPhase phase);

struct KivoVoicePlaybackUpdate {
  static constexpr std::size_t maximumAudioBytes = 2'097'152;
  static constexpr std::size_t maximumMessageBytes = 512;

  support::Uuid requestID{};
  support::Uuid replyRequestID{};
  KivoVoicePlaybackPhase phase = KivoVoicePlaybackPhase::queued;
  std::string profileID{};
  std::optional<support::Bytes> audioData{};
  std::optional<std::string> message{};
  support::Date updatedAt{};

  // The untrimmed profile id, the audio and the message within their limits (empty passes).
  bool isBounded() const;
  // A bounded ready update with at least one byte of audio.
  bool isReadyAudio() const;

  friend bool operator==(const KivoVoicePlaybackUpdate& a, const KivoVoicePlaybackUpdate& b);
};
BOOST_DESCRIBE_STRUCT(KivoVoicePlaybackUpdate, (),
                      (requestID, replyRequestID, phase, profileID, audioData, message, updatedAt))
SUPPORT_JSON_DECLARE(KivoVoicePlaybackUpdate);

}  // namespace kivo
