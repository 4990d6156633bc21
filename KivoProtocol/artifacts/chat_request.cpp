/*
 * Builds a chat request whose texts are cut to their limits on the way into the members. Both
 * bounded() overloads take their text by value and hand it back, so the constructor can move each
 * argument through them.
 */
#include "KivoProtocol/artifacts/chat_request.h"

#include <utility>

#include "Support/json/codec.h"
#include "Support/text/graphemes.h"

namespace kivo {

namespace {

std::string bounded(std::string text, std::size_t limit) {
  // A text of at most `limit` bytes cannot hold more characters than that.
  if (text.size() <= limit) return text;
  // Only the prefix's length in bytes is used. With limit 120, 119 letters and an 18-byte emoji
  // keep 137 bytes, and whatever follows is dropped.
  text.resize(support::text::prefixCharacters(text, limit).size());
  return text;
}

// Absent stays absent and doesn't turn into an empty text.
std::optional<std::string> bounded(std::optional<std::string> text, std::size_t limit) {
  if (!text) return text;
  return bounded(std::move(*text), limit);
}

}  // namespace

// sourceSurface is the one text moved in without a limit.
KivoAutonomyChatRequest::KivoAutonomyChatRequest(std::string requestID, std::string sourceSurface, Status status,
                                                 std::optional<std::string> replyPreview,
                                                 std::optional<std::string> replyText,
                                                 std::optional<std::string> replyEntryID,
                                                 std::optional<std::string> replyProvider,
                                                 std::optional<std::string> error, support::Date updatedAt)
    : requestID(bounded(std::move(requestID), maxRequestIDLength)),
      sourceSurface(std::move(sourceSurface)),
      status(status),
      replyPreview(bounded(std::move(replyPreview), maxReplyPreviewLength)),
      replyText(bounded(std::move(replyText), maxReplyTextLength)),
      replyEntryID(bounded(std::move(replyEntryID), maxReplyEntryIDLength)),
      replyProvider(bounded(std::move(replyProvider), maxReplyProviderLength)),
      error(bounded(std::move(error), maxErrorLength)),
      updatedAt(updatedAt) {}

SUPPORT_JSON_DEFINE(KivoAutonomyChatRequest);

}  // namespace kivo
