/*
 * Checks the consistency rules of the append result for its outcomes, on values built in memory
 * and again on the same values after a trip through JSON. A builder makes a result that is sound,
 * or broken in one place, or in two where the order of checks matters. The test then compares the
 * ledger error raised with the one expected. The later tests cover what differs in decoding:
 * nested records are checked while they are being read, and faults in single members are reported
 * before the outcome rules run.
 */
#include "KivoProtocol/tasks/authority_ledger_append_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/tasks/testing/authority_ledger_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Outcome = KivoAuthorityLedgerAppendOutcome;
using Result = KivoAuthorityLedgerAppendResult;
using Kind = support::json::DecodingErrorKind;

// A result with no event, at head revision `revision`.
Result eventless(Outcome outcome, std::int64_t revision, bool quarantined, std::optional<std::string> reason) {
  Result r = acceptedResult();
  r.outcome = outcome;
  r.revision = revision;
  // A head at revision 0 must name no last event and a later one must name one, or the head's own
  // check would fail before the outcome rule under test. So 0 gives an empty head, and 4 gives a
  // head at 4 that names "evt-4".
  r.head = revision == 0 ? ledgerHead(0, std::nullopt) : ledgerHead(revision, "evt-" + std::to_string(revision));
  r.event.reset();
  r.quarantined = quarantined;
  r.reason = std::move(reason);
  return r;
}

// Moves the result and its event together to `revision` and gives the head a revision of its own,
// since a duplicate may point back at an older event. With (2, 7) the result and event are "evt-2"
// at 2 and the head is "evt-7" at 7, which passes; (8, 7) puts the event past the head and fails.
Result duplicateResult(std::int64_t revision, std::int64_t headRevision) {
  Result r = acceptedResult();
  r.outcome = Outcome::duplicate;
  r.revision = revision;
  r.eventID = "evt-" + std::to_string(revision);
  r.event = ledgerEvent(revision, r.eventID);
  r.head = ledgerHead(headRevision, "evt-" + std::to_string(headRevision));
  return r;
}

// `make` builds the result only when the loop calls it, so no case sees the changes of another. An
// empty `expected` means that validation must raise no ledger error.
struct ResultCase {
  const char* name;
  std::function<Result()> make;
  std::optional<LedgerError> expected;
};

// These texts are payloads of invalidResult errors and count in error equality, so changing a word
// of the validator's messages fails the cases that use them.
const char* const kAcceptedInconsistent = "accepted result identity is inconsistent";
const char* const kDuplicateInconsistent = "duplicate result identity is inconsistent";
const char* const kStale = "stale result is inconsistent";
const char* const kConflict = "conflict result is inconsistent";
const char* const kQuarantined = "quarantined result is inconsistent";
const char* const kNonDurable = "non-durable result is inconsistent";

// Turns a change into a builder. `change` is copied into the closure because the closure outlives
// this call, and each run applies it to a fresh accepted result. The closure's call operator is
// const, so `change` must be callable as a const object, as the plain lambdas below are.
template <class F>
std::function<Result()> accepted(F change) {
  return [change] {
    Result r = acceptedResult();
    change(r);
    return r;
  };
}

TEST(AuthorityLedgerAppendResult, OutcomeRules) {
  // Where a case has two faults, the expected error tells which check comes first; reordering the
  // checks in the validator would fail those cases even if every rule were kept.
  const ResultCase cases[] = {
      {"accepted", accepted([](Result&) {}), std::nullopt},
      {"accepted head ahead", accepted([](Result& r) { r.head = ledgerHead(4, "evt-3"); }),
       LedgerError::invalidResult(kAcceptedInconsistent)},
      {"accepted quarantined", accepted([](Result& r) { r.quarantined = true; }),
       LedgerError::invalidResult(kAcceptedInconsistent)},
      {"accepted other event id", accepted([](Result& r) { r.event->eventID = "evt-x"; }),
       LedgerError::invalidResult(kAcceptedInconsistent)},
      {"accepted head names another event", accepted([](Result& r) { r.head.lastEventID = "evt-2"; }),
       LedgerError::invalidResult(kAcceptedInconsistent)},
      {"accepted event id decomposed", accepted([](Result& r) {
         // One spelling of é is a single code point, the other an e with a combining accent. Their
         // bytes differ but they are canonically equivalent, and the result must pass, so the ids
         // cannot be compared byte by byte.
         r.eventID = "caf\xC3\xA9";
         r.event->eventID = "cafe\xCC\x81";
         r.head.lastEventID = "caf\xC3\xA9";
       }),
       std::nullopt},
      {"accepted revision 0", accepted([](Result& r) {
         // Result, event and head agree here, and an empty head is valid at 0. What is refused is
         // the revision itself: an accepted result has to stand above 0.
         r.revision = 0;
         r.event->revision = 0;
         r.head = ledgerHead(0, std::nullopt);
       }),
       LedgerError::invalidResult(kAcceptedInconsistent)},
      {"accepted revision 0 head names event", accepted([](Result& r) {
         // Again revision 0, but now the head names an event. The head's own check runs before the
         // accepted rule, so the error is `lastEventID` and not the inconsistent identity.
         r.revision = 0;
         r.event->revision = 0;
         r.head = ledgerHead(0, "evt-3");
       }),
       LedgerError::invalidField("lastEventID")},
      {"accepted without event", accepted([](Result& r) { r.event.reset(); }),
       LedgerError::invalidResult("accepted event is required")},
      {"accepted event of other scope", accepted([](Result& r) { r.event->scope.id = "ws-2"; }),
       LedgerError::invalidField("event.scope")},
      {"accepted event bad timestamp first", accepted([](Result& r) {
         // February 2024 ends on the 29th, so this timestamp names no real day. The quarantined
         // flag would break the identity rule as well; the event's own check has to win.
         r.event->timestamp = "2024-02-30T00:00:00Z";
         r.quarantined = true;
       }),
       LedgerError::invalidField("timestamp")},
      {"duplicate behind head", [] { return duplicateResult(2, 7); }, std::nullopt},
      {"duplicate ahead of head", [] { return duplicateResult(8, 7); },
       LedgerError::invalidResult(kDuplicateInconsistent)},
      {"duplicate without event",
       [] {
         // A missing event has its own message, apart from the one for an inconsistent identity.
         Result r = duplicateResult(2, 7);
         r.event.reset();
         return r;
       },
       LedgerError::invalidResult("duplicate event is required")},
      {"duplicate event of other scope",
       [] {
         // Only the kind of the scope changes and its id still matches, so comparing ids alone
         // would let this event through.
         Result r = duplicateResult(2, 7);
         r.event->scope.kind = KivoAuthorityLedgerScopeKind::host;
         return r;
       },
       LedgerError::invalidField("event.scope")},
      {"stale", [] { return eventless(Outcome::stale, 4, false, "expected-revision-mismatch"); }, std::nullopt},
      {"stale predecessor", [] { return eventless(Outcome::stale, 4, false, "entity-predecessor-mismatch"); },
       std::nullopt},
      {"stale with event",
       [] {
         // A stale result may carry no event. Without this one the result would be like the
         // passing stale cases, so the event alone causes the refusal.
         Result r = eventless(Outcome::stale, 3, false, "expected-revision-mismatch");
         r.event = ledgerEvent();
         return r;
       },
       LedgerError::invalidResult(kStale)},
      {"stale quarantined", [] { return eventless(Outcome::stale, 4, true, "expected-revision-mismatch"); },
       LedgerError::invalidResult(kStale)},
      {"stale other reason", [] { return eventless(Outcome::stale, 4, false, "revision-mismatch"); },
       LedgerError::invalidResult(kStale)},
      {"stale without reason", [] { return eventless(Outcome::stale, 4, false, std::nullopt); },
       LedgerError::invalidResult(kStale)},
      {"stale head elsewhere",
       [] {
         // The head was built at 4 and stays there while the result moves to 5: a stale result
         // must report the revision of its head.
         Result r = eventless(Outcome::stale, 4, false, "expected-revision-mismatch");
         r.revision = 5;
         return r;
       },
       LedgerError::invalidResult(kStale)},
      {"conflict", [] { return eventless(Outcome::conflict, 4, true, "event-id-payload-mismatch"); }, std::nullopt},
      {"conflict not quarantined", [] { return eventless(Outcome::conflict, 4, false, "event-id-payload-mismatch"); },
       LedgerError::invalidResult(kConflict)},
      {"conflict other reason", [] { return eventless(Outcome::conflict, 4, true, "payload-mismatch"); },
       LedgerError::invalidResult(kConflict)},
      {"quarantined", [] { return eventless(Outcome::quarantined, 4, true, "any reason"); }, std::nullopt},
      {"quarantined without reason", [] { return eventless(Outcome::quarantined, 4, true, std::nullopt); },
       LedgerError::invalidResult(kQuarantined)},
      {"quarantined flag false", [] { return eventless(Outcome::quarantined, 4, false, "r"); },
       LedgerError::invalidResult(kQuarantined)},
      {"quarantined empty reason", [] { return eventless(Outcome::quarantined, 4, true, ""); },
       LedgerError::invalidField("reason")},
      {"non-durable", [] { return eventless(Outcome::nonDurable, 0, false, "staged-offline"); }, std::nullopt},
      {"non-durable bridge", [] { return eventless(Outcome::nonDurable, 0, false, "bridge-unavailable"); },
       std::nullopt},
      {"non-durable underscore", [] { return eventless(Outcome::nonDurable, 0, false, "bridge_unavailable"); },
       LedgerError::invalidResult(kNonDurable)},
      {"non-durable revision 1", [] { return eventless(Outcome::nonDurable, 1, false, "staged-offline"); },
       LedgerError::invalidResult(kNonDurable)},
      {"non-durable quarantined", [] { return eventless(Outcome::nonDurable, 0, true, "staged-offline"); },
       LedgerError::invalidResult(kNonDurable)},
      {"reason 257 bytes", [] { return eventless(Outcome::stale, 4, false, std::string(257, 'r')); },
       LedgerError::invalidField("reason")},
      {"reason 257 bytes accepted", accepted([](Result& r) { r.reason = std::string(257, 'r'); }),
       LedgerError::invalidField("reason")},
      {"head version 2", accepted([](Result& r) { r.head.schemaVersion = 2; }),
       LedgerError::unsupportedSchemaVersion(2)},
      {"own version first", accepted([](Result& r) {
         // The result's version is checked before its head is compared, and the error carries the
         // result's own 5.
         r.schemaVersion = 5;
         r.head.scope.id = "other";
       }),
       LedgerError::unsupportedSchemaVersion(5)},
      {"head of other scope before a missing event", accepted([](Result& r) {
         // Agreement between the scopes of result and head is checked before the accepted outcome
         // asks for its event.
         r.head.scope.id = "other";
         r.event.reset();
       }),
       LedgerError::invalidField("head.scope")},
      {"head of other scope before an empty scope id", accepted([](Result& r) {
         // An empty id against "other" is reported as a mismatch, although the empty id is invalid
         // by itself: the comparison comes before the scope's own check.
         r.scope.id.clear();
         r.head.scope.id = "other";
       }),
       LedgerError::invalidField("head.scope")},
      {"empty scope id in both", accepted([](Result& r) {
         // With both ids empty the scopes match, so the comparison passes and the scope's own
         // check reports the empty id.
         r.scope.id.clear();
         r.head.scope.id.clear();
       }),
       LedgerError::invalidField("scope.id")},
      {"empty event id", accepted([](Result& r) { r.eventID.clear(); }), LedgerError::invalidField("eventID")},
      {"negative revision", accepted([](Result& r) { r.revision = -3; }), LedgerError::invalidField("revision")},
  };
  for (const ResultCase& c : cases) {
    const Result result = c.make();
    // Comparing optionals covers both directions: an unexpected error fails a case that should
    // pass, and a missing error fails one that should not.
    EXPECT_EQ(ledgerErrorOf([&] { result.validated(); }), c.expected) << c.name;
    // Decoding runs the same rules, unless a nested record's own check fails first while it is read.
    if (c.expected && c.expected->payload() == "head.scope") continue;
    // Encoding does not validate, so a broken result can be written out and has to be refused on
    // reading.
    EXPECT_EQ(decodeOutcome<Result>(support::json::encode(result)).ledger, c.expected) << c.name << " (decoded)";
  }
}

TEST(AuthorityLedgerAppendResult, DecodingChecksNestedRecordsAsItReadsThem) {
  Result result = acceptedResult();
  // In memory the two scopes are compared before the empty id is looked at. While decoding, the
  // result's scope is checked as soon as it is read, before there is a head to compare it with, so
  // the same value gives `scope.id`.
  result.scope.id.clear();
  result.head.scope.id = "other";
  EXPECT_EQ(ledgerErrorOf([&] { result.validated(); }), LedgerError::invalidField("head.scope"));
  EXPECT_EQ(decodeOutcome<Result>(support::json::encode(result)).ledger, LedgerError::invalidField("scope.id"));

  // A head of another scope whose own fields are sound reaches the result's rule while decoding.
  result = acceptedResult();
  result.head.scope.id = "other";
  EXPECT_EQ(decodeOutcome<Result>(support::json::encode(result)).ledger, LedgerError::invalidField("head.scope"));
}

TEST(AuthorityLedgerAppendResult, DecodingFieldRules) {
  Result nonDurable = eventless(Outcome::nonDurable, 0, false, "staged-offline");
  std::string json = support::json::encode(nonDurable);
  // False is written out, while an absent event leaves no key at all. The reader refuses a null
  // event, so writing one would break the round trip below.
  EXPECT_NE(json.find(R"("quarantined":false)"), std::string::npos);
  EXPECT_EQ(json.find("\"event\""), std::string::npos);
  EXPECT_EQ(support::json::decode<Result>(json), nonDurable);
  EXPECT_TRUE(nonDurable.isNonDurable());
  // The predicate follows the outcome alone: it stays true for this value, although validated()
  // would refuse a quarantined non-durable result.
  nonDurable.quarantined = true;
  EXPECT_TRUE(nonDurable.isNonDurable());

  // Both texts leave out `schemaVersion`, which then keeps its default. `body` has no outer
  // braces, so that each case can append members of its own.
  const std::string head = R"({"scope":{"kind":"workspace","id":"ws-1"},"revision":0,"lastEventID":null})";
  const std::string body =
      R"("outcome":"nonDurable","scope":{"kind":"workspace","id":"ws-1"},"eventID":"e","revision":0,"head":)" + head;
  EXPECT_TRUE(decodeOutcome<Result>("{" + body + R"(,"reason":"bridge-unavailable"})").ok());
  // A missing `quarantined` reads as false, the value the non-durable rule needs.
  EXPECT_FALSE(support::json::decode<Result>("{" + body + R"(,"reason":"bridge-unavailable"})").quarantined);

  // An optional field may be left out but not be null: the same object without `event` was
  // accepted above.
  const DecodeOutcome nullEvent = decodeOutcome<Result>("{" + body + R"(,"event":null,"reason":"staged-offline"})");
  EXPECT_EQ(nullEvent.codecKind, Kind::valueNotFound);
  EXPECT_EQ(nullEvent.codecPath, "event");
  const DecodeOutcome nullReason = decodeOutcome<Result>("{" + body + R"(,"reason":null})");
  EXPECT_EQ(nullReason.codecKind, Kind::valueNotFound);
  // Written in full because `body` already holds an outcome. The raw value is "nonDurable", so the
  // hyphenated spelling is corrupt data and not a missing value.
  const DecodeOutcome unknownOutcome = decodeOutcome<Result>(
      R"({"outcome":"non-durable","scope":{"kind":"workspace","id":"ws-1"},"eventID":"e","revision":0,"head":)" + head +
      "}");
  EXPECT_EQ(unknownOutcome.codecKind, Kind::dataCorrupted);
  EXPECT_EQ(unknownOutcome.codecPath, "outcome");
  EXPECT_EQ(decodeOutcome<Result>("{" + body + R"(,"reason":"staged-offline","note":null})").ledger,
            LedgerError::unknownKey("note"));
  // The outcome is unknown and required keys are missing, yet the version was read first and its
  // refusal replaces the later failure.
  EXPECT_EQ(decodeOutcome<Result>(R"({"schemaVersion":2,"outcome":"bogus"})").ledger,
            LedgerError::unsupportedSchemaVersion(2));
  // A stale result also needs a reason, but the outcome rules run only once the fields have been
  // read, so the missing head is what gets reported.
  const DecodeOutcome noHead = decodeOutcome<Result>(
      R"({"outcome":"stale","scope":{"kind":"workspace","id":"ws-1"},"eventID":"e","revision":0})");
  EXPECT_EQ(noHead.codecKind, Kind::keyNotFound);
  EXPECT_EQ(noHead.codecPath, "head");
}

}  // namespace
}  // namespace kivo
