/*
 * Builds, inspects and codes the variant that holds an intent, event or state envelope. The
 * factories store the kind that matches the case, and the field accessors reach the inner envelope
 * through one visitor. Encoding writes the inner envelope with its stored kind. Decoding reads the
 * kind member first, creates the matching case inside the target and then decodes the same object
 * again into that case.
 */
#include "KivoProtocol/wire/wire_envelope.h"

#include <utility>

#include "Support/json/codec.h"

namespace kivo {

namespace json = support::json;

WireEnvelope WireEnvelope::intent(Intent payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                                  support::Date ts, ProtocolVersion version) {
  // The fields are filled by position: id, correlation id, time, version, kind, payload. A
  // reordering of Envelope's members has to be matched here and in the two factories below.
  return {IntentEnvelope{id, correlationId, ts, version, EnvelopeKind::intent, std::move(payload)}};
}

WireEnvelope WireEnvelope::event(Event payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                                 support::Date ts, ProtocolVersion version) {
  return {EventEnvelope{id, correlationId, ts, version, EnvelopeKind::event, std::move(payload)}};
}

WireEnvelope WireEnvelope::state(KivoState payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                                 support::Date ts, ProtocolVersion version) {
  return {StateEnvelope{id, correlationId, ts, version, EnvelopeKind::state, std::move(payload)}};
}

namespace {

// decltype(auto) passes a reference result through unchanged. With plain auto, the accessors that
// return references would refer to a temporary copy.
template <class Fn>
decltype(auto) visitInner(const WireEnvelope::Value& value, Fn&& fn) {
  return std::visit([&](const auto& inner) -> decltype(auto) { return fn(inner); }, value);
}

}  // namespace

EnvelopeKind WireEnvelope::kind() const {
  if (std::holds_alternative<IntentEnvelope>(value)) return EnvelopeKind::intent;
  if (std::holds_alternative<EventEnvelope>(value)) return EnvelopeKind::event;
  return EnvelopeKind::state;
}

const support::Uuid& WireEnvelope::id() const {
  // The spelled-out return type keeps this a reference into the held envelope, valid until that
  // envelope is destroyed or its case is replaced.
  return visitInner(value, [](const auto& inner) -> const support::Uuid& { return inner.id; });
}

const std::optional<support::Uuid>& WireEnvelope::correlationId() const {
  return visitInner(value,
                    [](const auto& inner) -> const std::optional<support::Uuid>& { return inner.correlationId; });
}

support::Date WireEnvelope::ts() const {
  return visitInner(value, [](const auto& inner) { return inner.ts; });
}

const ProtocolVersion& WireEnvelope::version() const {
  return visitInner(value, [](const auto& inner) -> const ProtocolVersion& { return inner.version; });
}

// The envelope object itself, with no wrapper: the inner envelope is the message.
void toJSON(json::Writer& writer, const WireEnvelope& value) {
  visitInner(value.value, [&](const auto& inner) { json::encodeValue(writer, inner); });
}

void fromJSON(const json::Node& node, WireEnvelope& value) {
  if (node.type() != json::NodeType::object) json::throwUnexpected(node, "Dictionary<String, Any>");
  const std::optional<json::Node> kindNode = json::findMember(node, "kind");
  if (!kindNode) throw json::DecodingError::keyNotFound("kind");
  EnvelopeKind kind = EnvelopeKind::intent;
  try {
    json::decodeValue(*kindNode, kind);
  } catch (json::DecodingError& e) {
    // The member is decoded on its own, so its key is put on the error path here.
    e.prependKey("kind");
    throw;
  }
  // The inner envelope reads "kind" from the same member, so it always equals the case.
  switch (kind) {
    // emplace discards the old value before the envelope is read, so a decode that throws leaves
    // the target changed and possibly half filled.
    case EnvelopeKind::intent: json::decodeValue(node, value.value.emplace<WireEnvelope::IntentEnvelope>()); return;
    case EnvelopeKind::event: json::decodeValue(node, value.value.emplace<WireEnvelope::EventEnvelope>()); return;
    case EnvelopeKind::state: json::decodeValue(node, value.value.emplace<WireEnvelope::StateEnvelope>()); return;
  }
}

}  // namespace kivo
