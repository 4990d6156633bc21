/*
 * Judges whether a continuity request is well formed and joins an appended draft onto an existing
 * one. The two are separate steps: isValid limits the incoming draft alone, and mergingDraft
 * applies the same byte limit again to the joined text.
 */
#include "KivoProtocol/wire/chat_continuity.h"

#include <algorithm>
#include <cmath>

#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/json/text_equality.h"
#include "Support/text/whitespace.h"

namespace kivo {
namespace {

bool isBlank(std::string_view text) { return support::text::trimWhitespaceAndNewlines(text).empty(); }

// 64 ASCII hexadecimal digits. Each such digit is one character and one byte, so counting bytes
// counts characters; anything else (a CR LF pair, a full-width digit) fails the digit test.
bool isDraftRevision(std::string_view text) {
  return support::hex::isSHA256HexOfAnyCase(text);
}

}  // namespace

// Fields tied to appending must all be present for appendDraft and all absent otherwise, so an
// inspect request carrying a draft is invalid. The presence tests come before each dereference and
// must stay there.
bool KivoChatContinuityRequest::isValid() const {
  if (!support::Uuid::parse(sessionID)) return false;
  if (messageID && !support::Uuid::parse(*messageID)) return false;
  if (action == Action::appendDraft) {
    return draftText && draftText->size() <= maximumDraftBytes && !isBlank(*draftText) && expectedDraftRevision &&
           isDraftRevision(*expectedDraftRevision) && previewedAt &&
           std::isfinite(previewedAt->timeIntervalSince1970());
  }
  return !draftText && !expectedDraftRevision && !previewedAt;
}

std::optional<std::string> KivoChatContinuityRequest::mergingDraft(std::string_view draft, std::string_view existing) {
  if (isBlank(draft)) return std::nullopt;
  // Only an empty existing draft drops the separator; one made of spaces still gets it. With 8191
  // bytes on each side the total is 8191 + 2 + 8191 = 16384, which just fits.
  const std::size_t separator = existing.empty() ? 0 : 2;
  if (existing.size() + separator + draft.size() > maximumDraftBytes) return std::nullopt;
  std::string merged;
  merged.reserve(existing.size() + separator + draft.size());
  merged.append(existing);
  merged.append(separator, '\n');
  merged.append(draft);
  return merged;
}

bool operator==(const KivoChatContinuityRequest& a, const KivoChatContinuityRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoChatContinuityRequest);

bool operator==(const KivoChatContinuityResult& a, const KivoChatContinuityResult& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoChatContinuityResult);

}  // namespace kivo
