// The one form every message between the host application and its companions takes on the wire:
// an intent envelope (companion to host), an event envelope (host to companions) or a state
// envelope carrying the whole companion snapshot (host to companions). The peer transport encodes
// one `WireEnvelope` per send and decodes every received message into one: the top-level "kind"
// is read first from the once-parsed document and picks the payload type; any failure fails the
// whole message. The factories keep the inner envelope's kind equal to the case; a case built
// directly with another inner kind is possible and encodes that stored kind.
#pragma once

#include <optional>
#include <variant>

#include "KivoProtocol/state/companion_state.h"
#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/event.h"
#include "KivoProtocol/wire/intent.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct WireEnvelope {
  using IntentEnvelope = Envelope<Intent>;
  using EventEnvelope = Envelope<Event>;
  using StateEnvelope = Envelope<KivoState>;

  using Value = std::variant<IntentEnvelope, EventEnvelope, StateEnvelope>;

  Value value{};

  static WireEnvelope intent(Intent payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                             support::Date ts, ProtocolVersion version = ProtocolVersion::current);
  static WireEnvelope event(Event payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                            support::Date ts, ProtocolVersion version = ProtocolVersion::current);
  // Snapshots answer no message, so senders pass no correlation id.
  static WireEnvelope state(KivoState payload, support::Uuid id, std::optional<support::Uuid> correlationId,
                            support::Date ts, ProtocolVersion version = ProtocolVersion::current);

  // The case held, not the inner envelope's stored kind.
  EnvelopeKind kind() const;
  // The inner envelope's fields, whichever case is held.
  const support::Uuid& id() const;
  const std::optional<support::Uuid>& correlationId() const;
  support::Date ts() const;
  const ProtocolVersion& version() const;

  // The inner envelope of that case, or null.
  const IntentEnvelope* intentEnvelope() const { return std::get_if<IntentEnvelope>(&value); }
  const EventEnvelope* eventEnvelope() const { return std::get_if<EventEnvelope>(&value); }
  const StateEnvelope* stateEnvelope() const { return std::get_if<StateEnvelope>(&value); }

  friend bool operator==(const WireEnvelope&, const WireEnvelope&) = default;
};
SUPPORT_JSON_DECLARE(WireEnvelope);

}  // namespace kivo
