/*
 * Checks that an append result agrees with itself, and reads and writes it as JSON. Reading fills
 * the record and calls validated(), which checks the fields common to all outcomes and then hands
 * over to checkOutcome for the rules of the one outcome given. A bad single field is reported as
 * invalidField, while fields that contradict each other within an outcome are reported as
 * invalidResult.
 */
#include "KivoProtocol/tasks/authority_ledger_append_result.h"

#include <string_view>

#include "KivoProtocol/tasks/authority_ledger_decoding.h"
#include "Support/json/codec.h"

namespace kivo {

namespace json = support::json;
using Error = KivoAuthorityLedgerValidationError;
using Outcome = KivoAuthorityLedgerAppendOutcome;

namespace {

bool same(std::string_view a, std::string_view b) { return json::sameTextCanonically(a, b); }

// An absent reason matches no text.
bool reasonIs(const std::optional<std::string>& reason, std::string_view text) { return reason && same(*reason, text); }

// The accepted and duplicate rules share their first three steps.
void checkCarriedEvent(const KivoAuthorityLedgerAppendResult& result, std::string_view missingMessage) {
  // Must come first: the callers read through `r.event` without testing it again.
  if (!result.event) throw Error::invalidResult(missingMessage);
  result.event->validated();
  if (!(result.event->scope == result.scope)) throw Error::invalidField("event.scope");
}

void checkOutcome(const KivoAuthorityLedgerAppendResult& r) {
  const bool headAtRevision = r.head.revision == r.revision;
  // There is no default case, so a new outcome needs its own case here or it would pass without
  // any outcome check.
  switch (r.outcome) {
    case Outcome::accepted: {
      checkCarriedEvent(r, "accepted event is required");
      // The new event must be the head's last one: event "e-7" at revision 5 needs a result and a
      // head at 5, with lastEventID "e-7". A valid head has no last event at revision 0, so an
      // accepted revision is at least 1.
      const bool consistent = same(r.event->eventID, r.eventID) && r.event->revision == r.revision && headAtRevision &&
                              r.head.lastEventID && same(*r.head.lastEventID, r.eventID) && !r.quarantined;
      if (!consistent) throw Error::invalidResult("accepted result identity is inconsistent");
      return;
    }
    case Outcome::duplicate: {
      checkCarriedEvent(r, "duplicate event is required");
      // The head may have moved on since the event was stored: revision 3 with the head at 9
      // passes, but with the head at 2 it fails. The head's last event is not compared.
      const bool consistent = same(r.event->eventID, r.eventID) && r.event->revision == r.revision &&
                              r.revision <= r.head.revision && !r.quarantined;
      if (!consistent) throw Error::invalidResult("duplicate result identity is inconsistent");
      return;
    }
    case Outcome::stale: {
      // With no event to carry, the result's revision must repeat the head's. Only these two
      // reasons are allowed.
      const bool consistent =
          !r.event && !r.quarantined &&
          (reasonIs(r.reason, "expected-revision-mismatch") || reasonIs(r.reason, "entity-predecessor-mismatch")) &&
          headAtRevision;
      if (!consistent) throw Error::invalidResult("stale result is inconsistent");
      return;
    }
    case Outcome::conflict: {
      // Unlike the quarantined outcome, which takes any non-empty reason, this one allows a single
      // fixed text.
      const bool consistent =
          !r.event && r.quarantined && reasonIs(r.reason, "event-id-payload-mismatch") && headAtRevision;
      if (!consistent) throw Error::invalidResult("conflict result is inconsistent");
      return;
    }
    case Outcome::quarantined: {
      const bool consistent = !r.event && r.reason && !r.reason->empty() && r.quarantined && headAtRevision;
      if (!consistent) throw Error::invalidResult("quarantined result is inconsistent");
      return;
    }
    case Outcome::nonDurable: {
      // The head must be that of an empty ledger. The reason is tested for presence before its
      // text is looked up among the allowed raw values.
      const bool consistent = !r.event && r.revision == 0 && r.head.revision == 0 && !r.head.lastEventID && r.reason &&
                              !r.quarantined &&
                              json::fromRawValue<KivoAuthorityLedgerNonDurableReason>(*r.reason).has_value();
      if (!consistent) throw Error::invalidResult("non-durable result is inconsistent");
      return;
    }
  }
}

// A present null is valueNotFound of the field's type; only the version and `quarantined` keep
// their default when missing.
constexpr std::string_view kDefaulted[] = {"schemaVersion", "quarantined"};
constexpr json::NullTypeName kTypes[] = {{"schemaVersion", "Int"},
                                         {"outcome", "KivoAuthorityLedgerAppendOutcome"},
                                         {"scope", "KivoAuthorityLedgerScope"},
                                         {"eventID", "String"},
                                         {"revision", "Int64"},
                                         {"head", "KivoAuthorityLedgerHead"},
                                         {"event", "KivoAuthorityLedgerEvent"},
                                         {"quarantined", "Bool"},
                                         {"reason", "String"}};

}  // namespace

constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerAppendResult*) {
  return ledger_detail::ledgerRules(kTypes, kDefaulted);
}

KivoAuthorityLedgerAppendResult KivoAuthorityLedgerAppendResult::validated() const {
  if (schemaVersion != 1) throw Error::unsupportedSchemaVersion(schemaVersion);
  // Compared before either id is checked, so differing scopes are reported as "head.scope" even
  // when one of the ids is empty.
  if (!(head.scope == scope)) throw Error::invalidField("head.scope");
  checkLedgerText(scope.id, KivoAuthorityLedgerLimits::maxIDLength, "scope.id");
  checkLedgerText(eventID, KivoAuthorityLedgerLimits::maxIDLength, "eventID");
  checkLedgerRevision(revision, "revision");
  head.validated();
  if (reason) checkLedgerText(*reason, KivoAuthorityLedgerLimits::maxIDLength, "reason");
  // Comes last because the outcome rules build on a valid head, whose last event is absent exactly
  // at revision 0.
  checkOutcome(*this);
  return *this;
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerAppendResult& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerAppendResult& value) {
  // The nested head and event run their own checks while they are read, so their errors come
  // before this record's rules.
  ledger_detail::decodeVersionedRecord(node, value);
  value.validated();
}

}  // namespace kivo
