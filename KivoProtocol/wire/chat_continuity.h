// Chat continuity: a companion looks at the host's draft of one conversation, appends text to it
// or asks the host to open the conversation. The request's validity test and the rule that joins
// an appended draft onto an existing one live here; decoding applies neither.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoChatContinuityRequest {
  SUPPORT_JSON_NESTED_STRING_ENUM(Action, (inspect, "inspect"), (appendDraft, "appendDraft"),
                                  (openConversation, "openConversation"));

  // The largest draft, in UTF-8 bytes, that a valid request carries and a merge returns.
  static constexpr std::size_t maximumDraftBytes = 16384;

  Action action = Action::inspect;
  std::string sessionID{};                             // a UUID in text form, for a valid request
  std::optional<std::string> messageID{};              // a UUID in text form when present
  std::optional<std::string> draftText{};              // appendDraft only
  std::optional<std::string> expectedDraftRevision{};  // 64 hexadecimal digits, appendDraft only
  std::optional<support::Date> previewedAt{};          // appendDraft only

  bool isValid() const;

  // `draft` after `existing` with one blank line between (just `draft` when `existing` is
  // empty), neither side trimmed; absent for a blank draft or a result over maximumDraftBytes.
  static std::optional<std::string> mergingDraft(std::string_view draft, std::string_view existing);

  friend bool operator==(const KivoChatContinuityRequest& a, const KivoChatContinuityRequest& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatContinuityRequest, (),
                      (action, sessionID, messageID, draftText, expectedDraftRevision, previewedAt))
SUPPORT_JSON_DECLARE(KivoChatContinuityRequest);

struct KivoChatContinuityResult {
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (preview, "preview"), (staged, "staged"), (opened, "opened"),
                                  (rejected, "rejected"));

  support::Uuid operationID{};
  std::string sessionID{};
  Status status = Status::preview;
  std::string message{};
  std::optional<std::string> draftText{};
  std::optional<std::string> draftRevision{};
  std::optional<support::Date> previewedAt{};

  friend bool operator==(const KivoChatContinuityResult& a, const KivoChatContinuityResult& b);
};
BOOST_DESCRIBE_STRUCT(KivoChatContinuityResult, (),
                      (operationID, sessionID, status, message, draftText, draftRevision, previewedAt))
SUPPORT_JSON_DECLARE(KivoChatContinuityResult);

}  // namespace kivo
