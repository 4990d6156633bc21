/*
 * Supplies the JSON coding of the context packet and its allocation records. Items and traces use
 * generated coders, and so does writing a packet, but reading one is done by hand to make it
 * lenient. The reader takes the lists, then the trace, then the date; list errors reach the
 * caller, while trace and date errors are caught.
 */
#include "KivoProtocol/autonomy/context_packet.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoContextAllocationItem);
SUPPORT_JSON_DEFINE(KivoContextAllocationTrace);

void toJSON(support::json::Writer& writer, const KivoAutonomyContextPacket& value) {
  support::json::encodeDerived(writer, value);
}

namespace {

using support::json::DecodingError;
using support::json::Node;

// A missing or null list is empty; any other value must be a list of strings.
void readLines(const Node& object, std::string_view key, std::vector<std::string>& lines) {
  // Returning early leaves `lines` as it was, so the caller has to pass in an empty vector.
  const std::optional<Node> slot = support::json::findMember(object, key);
  if (!slot || slot->isNull()) return;
  try {
    support::json::decodeValue(*slot, lines);
  } catch (DecodingError& e) {
    // The inner error knows only the place within the list, such as [1]; adding the key makes it
    // activeContext[1].
    e.prependKey(key);
    throw;
  }
}

// The surrounding coder's own date form first, then whole-second ISO 8601 text, then the time of
// decoding; never fails.
std::optional<support::Date> readGeneratedAt(const std::optional<Node>& slot) {
  if (slot && !slot->isNull()) {
    try {
      return support::json::decodeDate(*slot);
    } catch (const DecodingError&) {}
    if (slot->type() == support::json::NodeType::string) {
      if (const auto date = support::parseISO8601(slot->stringValue(), support::FractionalSeconds::forbidden)) {
        return *date;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void fromJSON(const Node& node, KivoAutonomyContextPacket& value) {
  if (node.type() != support::json::NodeType::object) {
    support::json::throwUnexpected(node, "Dictionary<String, Any>");
  }
  readLines(node, "activeContext", value.activeContext);
  readLines(node, "supportingContext", value.supportingContext);
  readLines(node, "archiveContext", value.archiveContext);
  value.allocationTrace.reset();
  if (const std::optional<Node> trace = support::json::findMember(node, "allocationTrace"); trace && !trace->isNull()) {
    try {
      // emplace puts the trace in the optional before it is decoded, so a failure midway leaves a
      // half-filled one, which the handler must reset.
      support::json::decodeValue(*trace, value.allocationTrace.emplace());
    } catch (const DecodingError&) {
      value.allocationTrace.reset();
    }
  }
  const std::optional<support::Date> generatedAt = readGeneratedAt(support::json::findMember(node, "generatedAt"));
  value.generatedAt = generatedAt ? *generatedAt : support::json::decodingTime(node);
}

}  // namespace kivo
