/*
 * Builds the messages that ask for a running chat reply to be stopped and decides whether one may
 * take effect. Both constructors pass the session id through one normalisation, so a request and
 * an owner built from the same text hold the same id. The authorization check then compares
 * request, envelope, sender and owner, and the first disagreement ends it with false.
 */
#include "KivoProtocol/wire/chat_requests.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {

std::string normalizedChatSessionID(std::string_view sessionID) {
  // Trimming comes before the cut, so outer blanks do not use up the limit: two spaces and 200
  // letters still keep 128 letters.
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(sessionID);
  return std::string(support::text::prefixCharacters(trimmed, kivoChatSessionIDMaximumCharacters));
}

KivoChatCancelRequest::KivoChatCancelRequest(support::Uuid operationID, std::string_view sessionID,
                                             support::Uuid requestID)
    : operationID(operationID), sessionID(normalizedChatSessionID(sessionID)), requestID(requestID) {}

bool operator==(const KivoChatCancelRequest& a, const KivoChatCancelRequest& b) {
  return support::json::canonicalEqual(a, b);
}

SUPPORT_JSON_DEFINE(KivoChatCancelRequest);

KivoChatCancelOwner::KivoChatCancelOwner(std::string_view sessionID, support::Uuid requestID,
                                         std::string authenticatedPeerID)
    : sessionID(normalizedChatSessionID(sessionID)),
      requestID(requestID),
      authenticatedPeerID(std::move(authenticatedPeerID)) {}

bool operator==(const KivoChatCancelOwner& a, const KivoChatCancelOwner& b) {
  return support::json::canonicalEqual(a, b);
}

bool KivoChatCancelAuthorization::authorizes(const KivoChatCancelRequest& request, const support::Uuid& envelopeID,
                                             const std::optional<std::string>& authenticatedPeerID,
                                             const KivoChatCancelOwner& owner) {
  using support::json::sameTextCanonically;
  // Two empty peer ids would compare equal in the last step, so an empty one is refused on either
  // side first.
  if (!authenticatedPeerID || authenticatedPeerID->empty()) return false;
  if (owner.authenticatedPeerID.empty()) return false;
  if (request.operationID != envelopeID) return false;
  if (!sameTextCanonically(request.sessionID, owner.sessionID)) return false;
  if (request.requestID != owner.requestID) return false;
  return sameTextCanonically(*authenticatedPeerID, owner.authenticatedPeerID);
}

}  // namespace kivo
