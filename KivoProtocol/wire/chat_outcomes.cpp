/*
 * Builds the two chat outcomes and supplies their equality and JSON definitions. Both constructors
 * pass the session id through normalizedChatSessionID, the helper declared with the chat requests,
 * so ids built on either side can match.
 */
#include "KivoProtocol/wire/chat_outcomes.h"

#include "KivoProtocol/wire/chat_requests.h"
#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

// Inside the parentheses sessionID names the parameter, which hides the member, so the stored text
// comes from the argument.
KivoChatCancelResult::KivoChatCancelResult(support::Uuid operationID, std::string_view sessionID,
                                           support::Uuid requestID, Status status)
    : operationID(operationID), sessionID(normalizedChatSessionID(sessionID)), requestID(requestID), status(status) {}

bool operator==(const KivoChatCancelResult& a, const KivoChatCancelResult& b) {
  return support::json::canonicalEqual(a, b);
}

SUPPORT_JSON_DEFINE(KivoChatCancelResult);

KivoChatSessionCreatedResult::KivoChatSessionCreatedResult(support::Uuid operationID, std::string_view sessionID)
    : operationID(operationID), sessionID(normalizedChatSessionID(sessionID)) {}

bool operator==(const KivoChatSessionCreatedResult& a, const KivoChatSessionCreatedResult& b) {
  return support::json::canonicalEqual(a, b);
}

SUPPORT_JSON_DEFINE(KivoChatSessionCreatedResult);

}  // namespace kivo
