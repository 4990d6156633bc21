/*
 * Answers whether a voice playback request is within its size limits and recent enough, and
 * whether an update is within its own limits and carries non-empty audio, leaving equality and
 * coding of both to the shared JSON support.
 */
#include "KivoProtocol/wire/voice_playback.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"
#include "Support/text/whitespace.h"

namespace kivo {
namespace {

bool trimmedBytesWithin(std::string_view text, std::size_t maximum) {
  // Trimming serves the measurement alone; the stored string keeps its padding.
  const std::size_t bytes = support::text::trimWhitespaceAndNewlines(text).size();
  return bytes >= 1 && bytes <= maximum;
}

}  // namespace

bool KivoVoicePlaybackRequest::isBounded() const {
  return trimmedBytesWithin(text, maximumTextBytes) && trimmedBytesWithin(profileID, maximumProfileIDBytes);
}

bool KivoVoicePlaybackRequest::isFresh(support::Date now) const {
  const double age = now.timeIntervalSince(requestedAt);
  // A NaN age fails both comparisons and so counts as stale. Testing for the out-of-range case and
  // negating the result would accept it.
  return age >= -maximumFutureSkew && age <= maximumAge;
}

bool operator==(const KivoVoicePlaybackRequest& a, const KivoVoicePlaybackRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoVoicePlaybackRequest);

bool isFinal(KivoVoicePlaybackPhase phase) {
  // The unfinished phases are the ones listed, so a phase added to the enum counts as final until
  // it is named here.
  return phase != KivoVoicePlaybackPhase::queued && phase != KivoVoicePlaybackPhase::synthesizing;
}

bool KivoVoicePlaybackUpdate::isBounded() const {
  return profileID.size() <= KivoVoicePlaybackRequest::maximumProfileIDBytes &&
         (!audioData || audioData->size() <= maximumAudioBytes) && (!message || message->size() <= maximumMessageBytes);
}

bool KivoVoicePlaybackUpdate::isReadyAudio() const {
  return phase == KivoVoicePlaybackPhase::ready && audioData && !audioData->empty() && isBounded();
}

bool operator==(const KivoVoicePlaybackUpdate& a, const KivoVoicePlaybackUpdate& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoVoicePlaybackUpdate);

}  // namespace kivo
