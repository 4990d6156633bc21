/*
 * Implements the checks and the JSON reading and writing of the ledger's records. Reading fills a
 * record under its table of reading rules and then calls its validated(), which throws at the
 * first field that breaks a rule. Larger records validate the ones nested in them, and the small
 * check functions at the top are shared so that a field of one kind fails the same way everywhere.
 * Writing calls no validated(), so a record built in code should be validated before it is
 * encoded.
 */
#include "KivoProtocol/tasks/authority_ledger.h"

#include "KivoProtocol/tasks/authority_ledger_decoding.h"
#include "KivoProtocol/tasks/ledger_timestamp.h"
#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"

namespace kivo {

namespace json = support::json;
using Error = KivoAuthorityLedgerValidationError;
using json::NullTypeName;
using ledger_detail::ledgerRules;

namespace {

// Either letter case passes and the hash is kept as given, so two references whose hashes differ
// only in case are both valid but not equal.
void checkContentHash(const std::string& hash) {
  if (!support::hex::isSHA256HexOfAnyCase(hash)) throw Error::invalidField("contentHash");
}

// Shared by event, head and append request. Raising a record's currentSchemaVersion alone would
// make its own default value fail here.
void checkSchemaVersion(std::int64_t version) {
  if (version != 1) throw Error::unsupportedSchemaVersion(version);
}

void checkScopeID(const KivoAuthorityLedgerScope& scope) {
  checkLedgerText(scope.id, KivoAuthorityLedgerLimits::maxIDLength, "scope.id");
}

// How each record reads: the type named by a present null's error, field by field, and the fields
// that keep their default when missing. Every other key is refused, and `lastEventID` alone reads
// a null as absent.
constexpr std::string_view kVersionDefaulted[] = {"schemaVersion"};
// An event may leave out its revision, which then stays 0; a head may not, since its rules default
// the version only.
constexpr std::string_view kEventDefaulted[] = {"schemaVersion", "revision"};
constexpr std::string_view kAppendRequestDefaulted[] = {"schemaVersion", "expectedRevision"};

constexpr NullTypeName kScopeTypes[] = {{"kind", "KivoAuthorityLedgerScopeKind"}, {"id", "String"}};
constexpr NullTypeName kRecordReferenceTypes[] = {{"recordKind", "KivoAuthorityLedgerRecordKind"},
                                                  {"recordID", "String"},
                                                  {"recordRevision", "Int64"},
                                                  {"contentHash", "String"}};
constexpr NullTypeName kEventTypes[] = {{"schemaVersion", "Int"},  {"authority", "KivoAuthorityLedgerAuthority"},
                                        {"producerID", "String"},  {"scope", "KivoAuthorityLedgerScope"},
                                        {"revision", "Int64"},     {"eventID", "String"},
                                        {"entityID", "String"},    {"eventKind", "String"},
                                        {"causationID", "String"}, {"correlationID", "String"},
                                        {"timestamp", "String"},   {"record", "KivoAuthorityLedgerRecordReference"}};
constexpr NullTypeName kHeadTypes[] = {
    {"schemaVersion", "Int"}, {"scope", "KivoAuthorityLedgerScope"}, {"revision", "Int64"}};
constexpr NullTypeName kAppendRequestTypes[] = {{"schemaVersion", "Int"},
                                                {"scope", "KivoAuthorityLedgerScope"},
                                                {"expectedRevision", "Int64"},
                                                {"event", "KivoAuthorityLedgerEvent"}};

}  // namespace

// The pointer only selects the overload for a record type; its value is not used. These overloads
// stand in namespace kivo, outside the unnamed one, where argument-dependent lookup on the record
// type can find them.
constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerScope*) { return ledgerRules(kScopeTypes); }
constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerRecordReference*) {
  return ledgerRules(kRecordReferenceTypes);
}
constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerEvent*) {
  return ledgerRules(kEventTypes, kEventDefaulted);
}
constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerHead*) {
  return ledgerRules(kHeadTypes, kVersionDefaulted);
}
constexpr json::ReadingRules jsonReadingRules(const KivoAuthorityLedgerAppendRequest*) {
  return ledgerRules(kAppendRequestTypes, kAppendRequestDefaulted);
}

// The limit counts bytes, not characters: "été" has three characters but five bytes, so it fails a
// limit of 4. `maxBytes` must not be negative, because the cast would turn it into a huge limit.
void checkLedgerText(std::string_view text, std::int64_t maxBytes, std::string_view path) {
  if (text.empty() || text.size() > static_cast<std::size_t>(maxBytes)) throw Error::invalidField(path);
}

void checkLedgerRevision(std::int64_t revision, std::string_view path) {
  if (revision < 0 || revision > KivoAuthorityLedgerLimits::maxSafeRevision) throw Error::invalidField(path);
}

KivoAuthorityLedgerScope KivoAuthorityLedgerScope::validated() const {
  checkScopeID(*this);
  return *this;
}

// The optional fields are checked only when set: an absent hash passes, while a present but empty
// one fails.
KivoAuthorityLedgerRecordReference KivoAuthorityLedgerRecordReference::validated() const {
  checkLedgerText(recordID, KivoAuthorityLedgerLimits::maxIDLength, "recordID");
  if (recordRevision) checkLedgerRevision(*recordRevision, "recordRevision");
  if (contentHash) checkContentHash(*contentHash);
  return *this;
}

// The checks follow the order of the fields, and that order decides which error is seen when
// several fields are bad. With an empty producerID and a revision of -1, the error names
// producerID.
KivoAuthorityLedgerEvent KivoAuthorityLedgerEvent::validated() const {
  using namespace KivoAuthorityLedgerLimits;
  checkSchemaVersion(schemaVersion);
  checkLedgerText(producerID, maxIDLength, "producerID");
  checkScopeID(scope);
  checkLedgerRevision(revision, "revision");
  checkLedgerText(eventID, maxIDLength, "eventID");
  checkLedgerText(entityID, maxIDLength, "entityID");
  checkLedgerText(eventKind, maxEventKindLength, "eventKind");
  if (causationID) checkLedgerText(*causationID, maxIDLength, "causationID");
  if (correlationID) checkLedgerText(*correlationID, maxIDLength, "correlationID");
  checkLedgerTimestamp(timestamp);
  // Called for its exceptions; the returned copy is dropped. Its errors name the field alone, such
  // as "recordID", with no "record." in front.
  record.validated();
  return *this;
}

KivoAuthorityLedgerHead KivoAuthorityLedgerHead::validated() const {
  checkSchemaVersion(schemaVersion);
  checkScopeID(scope);
  checkLedgerRevision(revision, "revision");
  // The id and the revision must agree both ways: revision 0 with an id fails, and so does
  // revision 3 without one. Negative revisions were refused above, so `<= 0` can only mean 0 here.
  if (lastEventID) {
    checkLedgerText(*lastEventID, KivoAuthorityLedgerLimits::maxIDLength, "lastEventID");
    if (revision <= 0) throw Error::invalidField("lastEventID");
  } else if (revision != 0) {
    throw Error::invalidField("lastEventID");
  }
  return *this;
}

KivoAuthorityLedgerAppendRequest KivoAuthorityLedgerAppendRequest::validated() const {
  checkSchemaVersion(schemaVersion);
  checkScopeID(scope);
  checkLedgerRevision(expectedRevision, "expectedRevision");
  // The event reports its own paths, so "scope.id" may refer to the request's scope or to the
  // event's.
  event.validated();
  return *this;
}

// ---- JSON -----------------------------------------------------------------------------------

void toJSON(json::Writer& writer, const KivoAuthorityLedgerScope& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerScope& value) {
  json::decodeDerived(node, value);
  // If this throws, `value` already holds the refused fields, so a caller must not use it after a
  // failure.
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerRecordReference& value) {
  json::encodeDerived(writer, value);
}

void fromJSON(const json::Node& node, KivoAuthorityLedgerRecordReference& value) {
  json::decodeDerived(node, value);
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerEvent& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerEvent& value) {
  ledger_detail::decodeVersionedRecord(node, value);
  value.validated();
}

// Hand-written for the one null the ledger writes: an absent `lastEventID`.
void toJSON(json::Writer& writer, const KivoAuthorityLedgerHead& value) {
  // The members are listed by hand, so a field added to the head must be added here as well; the
  // other records go through encodeDerived.
  writer.beginObject();
  writer.key(json::writtenKey(writer, "schemaVersion"));
  writer.int64(value.schemaVersion);
  writer.key("scope");
  json::encodeValue(writer, value.scope);
  writer.key("revision");
  writer.int64(value.revision);
  writer.key(json::writtenKey(writer, "lastEventID"));
  if (value.lastEventID) {
    writer.string(*value.lastEventID);
  } else {
    // The null has to be written, because reading refuses a head that lacks this key.
    writer.null();
  }
  writer.endObject();  // the writer sorts the members when its settings ask for sorted keys
}

void fromJSON(const json::Node& node, KivoAuthorityLedgerHead& value) {
  // A null and a missing lastEventID both leave the optional empty, so the key itself is looked up
  // afterwards to tell them apart.
  ledger_detail::decodeVersionedRecord(node, value);
  // The key is required; its null is how an empty ledger names no last event. It is the last
  // field, so its absence is the first failure after everything before it was read.
  if (!json::findMember(node, "lastEventID")) throw Error::invalidField("lastEventID");
  // Catches a null that does not fit the revision: revision 5 with a null lastEventID has the key
  // but fails here.
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerAppendRequest& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerAppendRequest& value) {
  ledger_detail::decodeVersionedRecord(node, value);
  // Runs the event's checks again through the request, because validated() must also serve
  // requests built in code.
  value.validated();
}

}  // namespace kivo
