/*
 * Maps each Intent case to its "type" text and carries intents to and from JSON. One constexpr
 * table serves both the coding and the two functions that report type names, so these cannot drift
 * apart. The table is tied to the variant by position alone, and encoding and decoding hand the
 * held variant straight to the JSON library.
 */
#include "KivoProtocol/wire/intent.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace json = support::json;

namespace intents {

// Every case's keys sit beside "type" (no payload key of its own).
constexpr auto jsonUnion(const Intent::Value*) {
  // A new case must take the same position here and in Intent::Value; swapping two entries in just
  // one of them would give both requests the wrong name.
  return json::unionTable("Kind", "type",
                          {{"chatSend"},
                           {"chatCreateSession"},
                           {"chatContinuity"},
                           {"chatCancel"},
                           {"quickAction"},
                           {"requestState"},
                           {"requestCapabilities"},
                           {"settingsUpdate"},
                           {"outfitChange"},
                           {"voicePlaybackRequest"},
                           {"voicePlaybackCancel"},
                           {"terminalRun"},
                           {"terminalCancel"},
                           {"platformStatusRequest"},
                           {"platformRunCommand"},
                           {"platformResolveApproval"},
                           {"platformResolveApprovalAuthorized"},
                           {"platformModelAction"},
                           {"screenStreamStart"},
                           {"screenStreamStop"},
                           {"kivoDesktop"},
                           {"kivoBrowserAction"},
                           {"kivoBrowserSpotlightDecision"},
                           {"kivoBrowserOpen"},
                           {"kivoBrowserTap"},
                           {"kivoBrowserType"},
                           {"kivoBrowserScroll"},
                           {"remotePointerMove"},
                           {"remotePointerClick"},
                           {"remoteKeyText"},
                           {"remoteKeyCommand"},
                           {"remotePointerMoveNormalized"},
                           {"remotePointerClickNormalized"},
                           {"remotePointerDragNormalized"},
                           {"remoteScroll"},
                           {"remoteKeyChord"},
                           {"remoteAttentionMark"}});
}

// These three records hold text directly, so they compare it canonically instead of byte by byte.
// Intent's defaulted equality reaches them through the variant.
bool operator==(const ChatSend& a, const ChatSend& b) { return json::canonicalEqual(a, b); }
bool operator==(const RemoteKeyText& a, const RemoteKeyText& b) { return json::canonicalEqual(a, b); }
bool operator==(const RemoteKeyChord& a, const RemoteKeyChord& b) { return json::canonicalEqual(a, b); }

}  // namespace intents

std::string_view Intent::type() const {
  // The null pointer only selects the overload and is never read. Argument-dependent lookup finds
  // jsonUnion in intents, because the variant's alternatives live there.
  static constexpr auto table = jsonUnion(static_cast<const Value*>(nullptr));
  // For example, a held QuickAction has index 4, and entry 4 is "quickAction".
  return table.cases[value.index()].tag;
}

std::vector<std::string_view> Intent::allTypes() {
  // Static storage keeps the returned views valid after the call.
  static constexpr auto table = jsonUnion(static_cast<const Value*>(nullptr));
  std::vector<std::string_view> types;
  for (const auto& c : table.cases) types.push_back(c.tag);
  return types;
}

// Passes the variant itself, so no "value" key wraps the request on the wire.
void toJSON(json::Writer& writer, const Intent& value) { json::encodeValue(writer, value.value); }

void fromJSON(const json::Node& node, Intent& value) { json::decodeValue(node, value.value); }

}  // namespace kivo
