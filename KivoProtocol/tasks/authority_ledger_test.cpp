/*
 * Pins down how ledger records are validated, read from JSON, written back and compared.
 * Validation cases build a sound record, change it and expect either no error or one exact ledger
 * error; decoding cases do the same with JSON text and tell codec errors, which carry a path, from
 * ledger errors, which pass through as they are. Many inputs hold more than one fault on purpose,
 * because the order in which faults are reported is part of what is tested. The last tests cover
 * round trips, equality of canonically equivalent texts and the exact raw values of enumerations.
 */
#include "KivoProtocol/tasks/authority_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "KivoProtocol/tasks/testing/authority_ledger_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;

// An empty `expected` means the check must raise no ledger error. The record is built inside
// `check`, so each case starts from fresh data.
struct CheckCase {
  const char* name;
  std::function<void()> check;  // builds a record and calls validated()
  std::optional<LedgerError> expected;
};

const std::string kTwoByte = "\xC3\xA9";  // é, precomposed

// Gives n copies of `s`, so the byte length is n times that of `s`: 48 copies of the two-byte é
// make 96 bytes. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AuthorityLedgerValidated, FieldRulesInOrder) {
  // Takes a change and returns a check that applies it to a fresh valid event. The change is
  // captured by value because the returned closure runs later, from the loop. Both lambdas are
  // generic in the change, so each case can pass its own lambda type.
  const auto event = [](auto change) {
    return [change] {
      KivoAuthorityLedgerEvent e = ledgerEvent();
      change(e);
      e.validated();
    };
  };
  // The head is passed whole and not changed afterwards, since its rule ties the two arguments
  // together: revision 0 goes with no last event, a later revision with a nonempty one.
  const auto head = [](std::int64_t revision, std::optional<std::string> last) {
    return [revision, last] { ledgerHead(revision, last).validated(); };
  };
  // Limits are tried on both sides. For `eventKind`, 48 two-byte letters make 96 bytes and pass,
  // 49 make 98 and fail; in decomposed form 32 letters make 96 and pass, 33 make 99 and fail. A
  // revision may reach 9007199254740991, the largest integer below which a double still holds
  // every integer exactly, and one more is refused. A content hash needs exactly 64 hexadecimal
  // digits, in upper case too.
  const CheckCase cases[] = {
      {"valid event", event([](auto&) {}), std::nullopt},
      {"producerID 256 bytes", event([](auto& e) { e.producerID = std::string(256, 'p'); }), std::nullopt},
      {"producerID 257 bytes", event([](auto& e) { e.producerID = std::string(257, 'p'); }),
       LedgerError::invalidField("producerID")},
      {"eventKind 96 bytes", event([](auto& e) { e.eventKind = repeat(kTwoByte, 48); }), std::nullopt},
      {"eventKind 98 bytes", event([](auto& e) { e.eventKind = repeat(kTwoByte, 49); }),
       LedgerError::invalidField("eventKind")},
      // Limits count the stored bytes: decomposed é takes three.
      {"eventKind 32 decomposed", event([](auto& e) { e.eventKind = repeat("e\xCC\x81", 32); }), std::nullopt},
      {"eventKind 33 decomposed", event([](auto& e) { e.eventKind = repeat("e\xCC\x81", 33); }),
       LedgerError::invalidField("eventKind")},
      {"eventKind empty", event([](auto& e) { e.eventKind.clear(); }), LedgerError::invalidField("eventKind")},
      {"revision max safe", event([](auto& e) { e.revision = 9007199254740991; }), std::nullopt},
      {"revision past max", event([](auto& e) { e.revision = 9007199254740992; }),
       LedgerError::invalidField("revision")},
      {"revision negative", event([](auto& e) { e.revision = -1; }), LedgerError::invalidField("revision")},
      {"contentHash 64 upper", event([](auto& e) { e.record.contentHash = std::string(64, 'A'); }), std::nullopt},
      {"contentHash 63", event([](auto& e) { e.record.contentHash = std::string(63, 'a'); }),
       LedgerError::invalidField("contentHash")},
      {"contentHash 65", event([](auto& e) { e.record.contentHash = std::string(65, 'a'); }),
       LedgerError::invalidField("contentHash")},
      {"contentHash with g", event([](auto& e) { e.record.contentHash = std::string(63, 'a') + "g"; }),
       LedgerError::invalidField("contentHash")},
      {"recordRevision negative", event([](auto& e) { e.record.recordRevision = -4; }),
       LedgerError::invalidField("recordRevision")},
      {"version before fields", event([](auto& e) {
         // The producer is empty as well, but a record of another version is refused before its
         // fields are judged.
         e.schemaVersion = 2;
         e.producerID.clear();
       }),
       LedgerError::unsupportedSchemaVersion(2)},
      {"causationID empty", event([](auto& e) { e.causationID = ""; }), LedgerError::invalidField("causationID")},
      {"correlationID long", event([](auto& e) { e.correlationID = std::string(257, 'c'); }),
       LedgerError::invalidField("correlationID")},
      {"scope id empty", event([](auto& e) { e.scope.id.clear(); }), LedgerError::invalidField("scope.id")},
      {"producer before scope", event([](auto& e) {
         // Both ids are empty; the producer is checked before the scope, so only the producer is
         // reported.
         e.scope.id.clear();
         e.producerID.clear();
       }),
       LedgerError::invalidField("producerID")},
      {"bad timestamp", event([](auto& e) { e.timestamp = "2024-02-30T00:00:00Z"; }),
       LedgerError::invalidField("timestamp")},
      {"timestamp before record", event([](auto& e) {
         // The timestamp is checked before the nested record, so the empty `recordID` goes
         // unreported.
         e.timestamp = "now";
         e.record.recordID.clear();
       }),
       LedgerError::invalidField("timestamp")},
      {"head 0 with last event", head(0, "evt"), LedgerError::invalidField("lastEventID")},
      {"head 5 without last event", head(5, std::nullopt), LedgerError::invalidField("lastEventID")},
      {"head 0 without last event", head(0, std::nullopt), std::nullopt},
      {"head last event empty", head(5, ""), LedgerError::invalidField("lastEventID")},
      {"head version",
       [] {
         // Version 0 is refused like any other than 1; it does not stand for a version left unset.
         KivoAuthorityLedgerHead h = ledgerHead();
         h.schemaVersion = 0;
         h.validated();
       },
       LedgerError::unsupportedSchemaVersion(0)},
      {"request with other scope and unrelated revision",
       [] {
         // A request is checked field by field. It does not compare its scope with the scope of
         // its event, nor the expected revision with the event's, so this mismatch must pass.
         KivoAuthorityLedgerAppendRequest r = appendRequest();
         r.scope = {KivoAuthorityLedgerScopeKind::host, "elsewhere"};
         r.expectedRevision = 900;
         r.validated();
       },
       std::nullopt},
      {"request event timestamp has no event path",
       [] {
         // A date without a time is no valid timestamp. The event's error comes through as it is,
         // so the path is `timestamp` and not `event.timestamp`.
         KivoAuthorityLedgerAppendRequest r = appendRequest();
         r.event.timestamp = "2024-01-01";
         r.validated();
       },
       LedgerError::invalidField("timestamp")},
      {"request bad expected revision",
       [] {
         // The expected revision is optional, but once present it may not be negative, and the
         // error names the request's field.
         KivoAuthorityLedgerAppendRequest r = appendRequest();
         r.expectedRevision = -1;
         r.validated();
       },
       LedgerError::invalidField("expectedRevision")},
      {"request event producer path unprefixed",
       [] {
         // The same holds for other fields of the event: a caller cannot tell from the path that
         // the fault lay inside a request.
         KivoAuthorityLedgerAppendRequest r = appendRequest();
         r.event.producerID.clear();
         r.validated();
       },
       LedgerError::invalidField("producerID")},
      {"scope id 257", [] { workspaceScope(std::string(257, 's')).validated(); },
       LedgerError::invalidField("scope.id")},
      {"reference without revision or hash",
       [] {
         // Revision and content hash are both optional in a reference, so a kind and an id are
         // enough.
         KivoAuthorityLedgerRecordReference{KivoAuthorityLedgerRecordKind::receipt, "r", std::nullopt, std::nullopt}
             .validated();
       },
       std::nullopt},
  };
  // Error equality covers case, version and payload, so a right kind of error with a wrong field
  // path still fails.
  for (const CheckCase& c : cases) {
    EXPECT_EQ(ledgerErrorOf(c.check), c.expected) << c.name;
  }
}

// Callers can use the return value of validated() in place of the record, so it must equal what
// went in.
TEST(AuthorityLedgerValidated, ReturnsTheValueUnchanged) {
  const KivoAuthorityLedgerEvent event = ledgerEvent();
  EXPECT_EQ(event.validated(), event);
  const KivoAuthorityLedgerAppendRequest request = appendRequest();
  EXPECT_EQ(request.validated(), request);
}

// ---- Strict decoding ------------------------------------------------------------------------

const std::string kScope = R"({"kind":"workspace","id":"ws-1"})";
const std::string kRecord = R"({"recordKind":"mission","recordID":"mission-1"})";

// `extra` goes between `eventKind` and `timestamp` and must hold whole members with a trailing
// comma, such as "note":null, or the text is no longer JSON. The base leaves out `schemaVersion`,
// `revision` and the optional ids, so that a case can add one without repeating a key.
std::string eventJSON(const std::string& extra = "", const std::string& scope = kScope) {
  return R"({"authority":"macos","producerID":"producer-1","scope":)" + scope +
         R"(,"eventID":"evt-3","entityID":"entity-1","eventKind":"mission.updated",)" + extra +
         R"("timestamp":"2024-02-29T23:59:59Z","record":)" + kRecord + "}";
}

TEST(AuthorityLedgerDecoding, UnknownKeysFailFirstWhateverTheirValue) {
  struct Case {
    std::string json;
    std::string key;
  };
  // The first two entries are scopes and the rest events, which the index-based checks below rely
  // on. The first has a bad kind and an empty id before the unknown key, and the last a bad
  // version: keys are looked through before any value is read, so `note` wins in both.
  const Case cases[] = {
      {R"({"kind":"bogus","id":"","note":null})", "note"},
      {R"({"note":1,"kind":"workspace","id":"ws-1"})", "note"},
      {eventJSON(R"("note":null,)"), "note"},
      {eventJSON("", R"({"kind":"workspace","id":"ws-1","extra":"x"})"), "extra"},
      {eventJSON(R"("schemaVersion":2,"note":null,)"), "note"},
  };
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerScope>(cases[0].json).ledger, LedgerError::unknownKey("note"));
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerScope>(cases[1].json).ledger, LedgerError::unknownKey("note"));
  // Starts at 2 to skip the scope texts. One of these events holds the unknown key in its nested
  // scope.
  for (std::size_t i = 2; i < std::size(cases); ++i) {
    EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerEvent>(cases[i].json).ledger, LedgerError::unknownKey(cases[i].key))
        << cases[i].json;
  }
  // The nested scope refuses the key by its bare name, with no `scope.` in front.
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerHead>(
                R"({"scope":{"kind":"global","id":"g","note":null},"revision":0,"lastEventID":null})")
                .ledger,
            LedgerError::unknownKey("note"));
}

TEST(AuthorityLedgerDecoding, SchemaVersionFailsBeforeLaterFields) {
  // The event's producerID and timestamp are also bad; the version is read first.
  const std::string json = R"({"schemaVersion":2,"authority":"nobody","producerID":"","scope":)" + kScope +
                           R"(,"eventID":"e","entityID":"n","eventKind":"k","timestamp":"x","record":)" + kRecord + "}";
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerEvent>(json).ledger, LedgerError::unsupportedSchemaVersion(2));
  // The number 7 is no scope, and other keys are missing, but version 3 has been read by then and
  // its refusal replaces the codec's error.
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerHead>(R"({"schemaVersion":3,"scope":7})").ledger,
            LedgerError::unsupportedSchemaVersion(3));
  // Only the version is present. Without the rule that it comes first, this would be reported as a
  // missing key.
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerAppendRequest>(R"({"schemaVersion":0})").ledger,
            LedgerError::unsupportedSchemaVersion(0));
}

// Replaces the first match only. `from` must occur in the text: otherwise find() gives npos and
// replace() throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A case expects a codec error, a ledger error or, with both empty, success. `path` matters only
// together with `codec`.
struct FieldCase {
  const char* name;
  std::string json;
  std::optional<Kind> codec;  // the codec's error kind, with `path`
  std::string path;
  std::optional<LedgerError> ledger;
};

// Both kinds of error are compared each time, so a case that expects one also requires the other
// to be absent. The path is compared only when a codec error is expected.
void expectOutcome(const DecodeOutcome& outcome, const FieldCase& c) {
  EXPECT_EQ(outcome.ledger, c.ledger) << c.name;
  EXPECT_EQ(outcome.codecKind, c.codec) << c.name;
  if (c.codec) {
    EXPECT_EQ(outcome.codecPath, c.path) << c.name;
  }
}

TEST(AuthorityLedgerDecoding, PerFieldMissingAndNullRules) {
  const std::string base = eventJSON();
  // Cuts one member out of the base text. For `authority` it erases from the opening quote of the
  // key through the comma after "macos", so the next member follows cleanly. The key must be in
  // the base and have another member after it; erasing the last one would leave a comma before the
  // closing brace.
  const auto without = [&](const std::string& key) {
    std::string json = base;
    const std::size_t at = json.find("\"" + key + "\":");
    const std::size_t end = json.find_first_of(",}", json.find(':', at));
    // Nested objects end at their own "}", so only drop scalar members here.
    json.erase(at, end - at + (json[end] == ',' ? 1 : 0));
    return json;
  };
  // Adds a null member to the base, so it suits only keys the base leaves out, such as `revision`;
  // another key would appear twice.
  const auto withNull = [&](const std::string& key) { return eventJSON("\"" + key + "\":null,"); };
  // Enumeration texts are case-sensitive, so "Macos" is corrupt data, and numbers are not
  // converted from text or rounded from 1.5. A codec error inside a nested record has the full
  // path, `record.recordRevision`, while the scope's own check reports its usual `scope.id`.
  const FieldCase eventCases[] = {
      {"defaults", base, std::nullopt, "", std::nullopt},
      {"authority missing", without("authority"), Kind::keyNotFound, "authority", std::nullopt},
      {"producerID missing", without("producerID"), Kind::keyNotFound, "producerID", std::nullopt},
      {"eventID missing", without("eventID"), Kind::keyNotFound, "eventID", std::nullopt},
      {"entityID missing", without("entityID"), Kind::keyNotFound, "entityID", std::nullopt},
      {"eventKind missing", without("eventKind"), Kind::keyNotFound, "eventKind", std::nullopt},
      {"timestamp missing", without("timestamp"), Kind::keyNotFound, "timestamp", std::nullopt},
      {"schemaVersion null", withNull("schemaVersion"), Kind::valueNotFound, "schemaVersion", std::nullopt},
      {"revision null", withNull("revision"), Kind::valueNotFound, "revision", std::nullopt},
      {"causationID null", withNull("causationID"), Kind::valueNotFound, "causationID", std::nullopt},
      {"correlationID null", withNull("correlationID"), Kind::valueNotFound, "correlationID", std::nullopt},
      {"authority unknown", replaced(base, R"("macos")", R"("Macos")"), Kind::dataCorrupted, "authority", std::nullopt},
      {"revision fraction", eventJSON(R"("revision":1.5,)"), Kind::typeMismatch, "revision", std::nullopt},
      {"revision text", eventJSON(R"("revision":"1",)"), Kind::typeMismatch, "revision", std::nullopt},
      {"nested record null",
       R"({"authority":"macos","producerID":"p","scope":)" + kScope +
           R"(,"eventID":"e","entityID":"n","eventKind":"k","timestamp":"2024-01-01T00:00:00Z","record":null})",
       Kind::valueNotFound, "record", std::nullopt},
      {"nested recordRevision null",
       R"({"authority":"macos","producerID":"p","scope":)" + kScope +
           R"(,"eventID":"e","entityID":"n","eventKind":"k","timestamp":"2024-01-01T00:00:00Z","record":{"recordKind":"replay","recordID":"r","recordRevision":null}})",
       Kind::valueNotFound, "record.recordRevision", std::nullopt},
      {"nested check error passes unchanged", eventJSON("", R"({"kind":"host","id":""})"), std::nullopt, "",
       LedgerError::invalidField("scope.id")},
      {"check after fields", eventJSON(R"("causationID":"",)"), std::nullopt, "",
       LedgerError::invalidField("causationID")},
  };
  for (const FieldCase& c : eventCases) expectOutcome(decodeOutcome<KivoAuthorityLedgerEvent>(c.json), c);

  // The base names none of these three members: the first two take defaults, 1 and 0, and the
  // optional one stays absent.
  const KivoAuthorityLedgerEvent decoded = support::json::decode<KivoAuthorityLedgerEvent>(base);
  EXPECT_EQ(decoded.schemaVersion, 1);
  EXPECT_EQ(decoded.revision, 0);
  EXPECT_FALSE(decoded.causationID);

  // A value that is no object at all fails at the root, which has an empty path.
  const FieldCase otherCases[] = {
      {"scope id null", R"({"kind":"host","id":null})", Kind::valueNotFound, "id", std::nullopt},
      {"scope kind missing", R"({"id":"h"})", Kind::keyNotFound, "kind", std::nullopt},
      {"scope not an object", R"(["host"])", Kind::typeMismatch, "", std::nullopt},
  };
  for (const FieldCase& c : otherCases) expectOutcome(decodeOutcome<KivoAuthorityLedgerScope>(c.json), c);

  // `lastEventID` departs from the other optional fields. The key must be present even at revision
  // 0, and its absence is a ledger error and not keyNotFound; null is a legal value and means no
  // event, which the head's own rule then accepts at 0 and refuses at 5.
  const FieldCase headCases[] = {
      {"no lastEventID key", R"({"scope":)" + kScope + R"(,"revision":0})", std::nullopt, "",
       LedgerError::invalidField("lastEventID")},
      {"lastEventID null at 0", R"({"scope":)" + kScope + R"(,"revision":0,"lastEventID":null})", std::nullopt, "",
       std::nullopt},
      {"lastEventID null at 5", R"({"scope":)" + kScope + R"(,"revision":5,"lastEventID":null})", std::nullopt, "",
       LedgerError::invalidField("lastEventID")},
      {"lastEventID number", R"({"scope":)" + kScope + R"(,"revision":5,"lastEventID":5})", Kind::typeMismatch,
       "lastEventID", std::nullopt},
      {"revision missing", R"({"scope":)" + kScope + R"(,"lastEventID":null})", Kind::keyNotFound, "revision",
       std::nullopt},
      {"scope missing", R"({"revision":0,"lastEventID":null})", Kind::keyNotFound, "scope", std::nullopt},
  };
  for (const FieldCase& c : headCases) expectOutcome(decodeOutcome<KivoAuthorityLedgerHead>(c.json), c);

  const std::string event = eventJSON();
  // `expectedRevision` may be left out but not be null. The last two cases show the difference in
  // paths: the codec reports `event.authority`, while the event's own check reports a plain
  // `producerID`.
  const FieldCase requestCases[] = {
      {"expectedRevision missing", R"({"scope":)" + kScope + R"(,"event":)" + event + "}", std::nullopt, "",
       std::nullopt},
      {"expectedRevision null", R"({"scope":)" + kScope + R"(,"expectedRevision":null,"event":)" + event + "}",
       Kind::valueNotFound, "expectedRevision", std::nullopt},
      {"event missing", R"({"scope":)" + kScope + "}", Kind::keyNotFound, "event", std::nullopt},
      {"event producer empty",
       R"({"scope":)" + kScope + R"(,"event":)" + replaced(event, R"("producer-1")", R"("")") + "}", std::nullopt, "",
       LedgerError::invalidField("producerID")},
      {"event unknown authority",
       R"({"scope":)" + kScope + R"(,"event":)" + replaced(event, R"("macos")", R"("linux")") + "}",
       Kind::dataCorrupted, "event.authority", std::nullopt},
  };
  for (const FieldCase& c : requestCases) expectOutcome(decodeOutcome<KivoAuthorityLedgerAppendRequest>(c.json), c);
}

TEST(AuthorityLedgerDecoding, HeadWritesAbsentLastEventAsNullAndReadsItBack) {
  const KivoAuthorityLedgerHead empty = ledgerHead(0, std::nullopt);
  const std::string json = support::json::encode(empty);
  // The null has to be written, because a head without the key is refused on reading. Members come
  // in declaration order, with the version first.
  EXPECT_EQ(json, R"({"schemaVersion":1,"scope":{"kind":"workspace","id":"ws-1"},"revision":0,"lastEventID":null})");
  EXPECT_EQ(support::json::decode<KivoAuthorityLedgerHead>(json), empty);

  // With these settings the keys come out sorted, in the nested scope as well, and the null is
  // still written.
  const support::json::EncoderSettings sorted{support::json::KeyForm::asDeclared, support::json::DateForm::iso8601,
                                              true, false};
  EXPECT_EQ(support::json::encode(empty, sorted),
            R"({"lastEventID":null,"revision":0,"schemaVersion":1,"scope":{"id":"ws-1","kind":"workspace"}})");
}

TEST(AuthorityLedgerDecoding, RecordsRoundTripAndInvalidOnesStillEncode) {
  KivoAuthorityLedgerAppendRequest request = appendRequest();
  request.event.causationID = "cause";
  request.event.record.recordRevision = 4;
  request.event.record.contentHash = std::string(64, 'f');
  const std::string json = support::json::encode(request);
  EXPECT_EQ(support::json::decode<KivoAuthorityLedgerAppendRequest>(json), request);
  // An absent optional id leaves no key, unlike the head's last event. A null here would be
  // refused on reading.
  EXPECT_EQ(json.find("correlationID"), std::string::npos);

  // Writing does not validate, so the bad version and the empty producer both reach the text.
  // Reading it back reports the version, which comes first.
  KivoAuthorityLedgerEvent invalid = ledgerEvent();
  invalid.schemaVersion = 9;
  invalid.producerID.clear();
  const std::string written = support::json::encode(invalid);
  EXPECT_NE(written.find(R"("schemaVersion":9)"), std::string::npos);
  EXPECT_EQ(decodeOutcome<KivoAuthorityLedgerEvent>(written).ledger, LedgerError::unsupportedSchemaVersion(9));
}

TEST(AuthorityLedgerEquality, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
  // Each pair of texts differs in bytes only: é as one code point against e with a combining
  // accent. The scope id is changed too, so that equality has to reach into nested records.
  KivoAuthorityLedgerEvent precomposed = ledgerEvent();
  precomposed.entityID = "caf\xC3\xA9";
  precomposed.scope.id = "\xC3\xA9t\xC3\xA9";
  KivoAuthorityLedgerEvent decomposed = precomposed;
  decomposed.entityID = "cafe\xCC\x81";
  decomposed.scope.id = "e\xCC\x81te\xCC\x81";
  EXPECT_EQ(precomposed, decomposed);
  // Equal records must hash alike, or a hash container would look in the wrong bucket and miss an
  // equal key.
  EXPECT_EQ(support::json::CanonicalHash{}(precomposed), support::json::CanonicalHash{}(decomposed));

  // The set uses the canonical hash together with the scope's own ==, so the decomposed scope
  // finds the precomposed one.
  std::unordered_set<KivoAuthorityLedgerScope, support::json::CanonicalHash> scopes{precomposed.scope};
  EXPECT_TRUE(scopes.contains(decomposed.scope));

  KivoAuthorityLedgerEvent other = precomposed;
  other.entityID = "CAF\xC3\x89";
  EXPECT_NE(precomposed, other);  // case-sensitive
  // Reset first, or the entity id changed above would make the records differ by itself and hide
  // the effect of the empty causation id.
  other = precomposed;
  other.causationID = "";
  EXPECT_NE(precomposed, other);  // absent differs from empty
}

TEST(AuthorityLedgerEnumerations, RawValuesAreExact) {
  // The raw value can differ from the enumerator's name: `cliStaged` is written "cli_staged".
  // These texts are what the JSON holds, so changing one would make stored records unreadable.
  EXPECT_EQ(support::json::rawValue(KivoAuthorityLedgerAuthority::cliStaged), "cli_staged");
  EXPECT_EQ(support::json::rawValue(KivoAuthorityLedgerAuthority::projectionReader), "projection_reader");
  EXPECT_EQ(support::json::fromRawValue<KivoAuthorityLedgerScopeKind>("workspace"),
            KivoAuthorityLedgerScopeKind::workspace);
  EXPECT_FALSE(support::json::fromRawValue<KivoAuthorityLedgerScopeKind>("Workspace"));
  // Fails when a record kind is added or removed, as well as when one is missing from the codec's
  // list.
  EXPECT_EQ(support::json::allCases<KivoAuthorityLedgerRecordKind>().size(), 3u);
  // The enumerator's own spelling is not accepted in place of the raw value.
  EXPECT_FALSE(support::json::fromRawValue<KivoAuthorityLedgerAuthority>("cliStaged"));
}

}  // namespace
}  // namespace kivo
