/*
 * Ties each event case to its "kind" text through one table, used by the kind queries here and
 * written for the JSON union codec. Rows and variant alternatives correspond by position, so a new
 * case must be added to both at the same place. Event adds no JSON level of its own: its codec
 * passes straight on to the variant inside.
 */
#include "KivoProtocol/wire/event.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace json = support::json;

namespace events {

// Chat replies, ack and error write their values beside "kind"; the rest nest their record under
// the one member of their case.
constexpr auto jsonUnion(const Event::Value*) {
  return json::unionTable("Kind", "kind",
                          {{"chatReply"},
                           {"chatReplyDelta"},
                           {"chatCancelResult"},
                           {"chatSessionCreated"},
                           {"chatContinuityResult"},
                           {"stateUpdate"},
                           {"ack"},
                           {"voicePlaybackUpdate"},
                           {"error"},
                           {"hostCapabilities"},
                           {"terminalUpdate"},
                           {"kivoDesktop"},
                           {"platformUpdate"},
                           {"platformCommandUpdate"}},
                          {.fallbackDiscriminator = "type"});
}

bool operator==(const ChatReply& a, const ChatReply& b) { return json::canonicalEqual(a, b); }
bool operator==(const ChatReplyDelta& a, const ChatReplyDelta& b) { return json::canonicalEqual(a, b); }
bool operator==(const Error& a, const Error& b) { return json::canonicalEqual(a, b); }

}  // namespace events

std::string_view Event::kind() const {
  // The null pointer only selects jsonUnion by its type and is not read.
  static constexpr auto table = jsonUnion(static_cast<const Value*>(nullptr));
  // For an Error the index is 8, counted from 0, and row 8 of the table is "error".
  return table.cases[value.index()].tag;
}

std::vector<std::string_view> Event::allKinds() {
  static constexpr auto table = jsonUnion(static_cast<const Value*>(nullptr));
  std::vector<std::string_view> kinds;
  // The views refer to texts of the static table, so they stay valid after the call.
  for (const auto& c : table.cases) kinds.push_back(c.tag);
  return kinds;
}

void toJSON(json::Writer& writer, const Event& value) { json::encodeValue(writer, value.value); }

void fromJSON(const json::Node& node, Event& value) { json::decodeValue(node, value.value); }

}  // namespace kivo
