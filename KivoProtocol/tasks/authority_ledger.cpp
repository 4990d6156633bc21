#include "KivoProtocol/tasks/authority_ledger.h"

#include "KivoProtocol/tasks/authority_ledger_decoding.h"
#include "KivoProtocol/tasks/ledger_timestamp.h"
#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"

namespace kivo {

namespace json = support::json;
using Error = KivoAuthorityLedgerValidationError;
using ledger_detail::StrictObject;

namespace {

void checkContentHash(const std::string& hash) {
  if (!support::hex::isSHA256HexOfAnyCase(hash)) throw Error::invalidField("contentHash");
}

void checkSchemaVersion(std::int64_t version) {
  if (version != 1) throw Error::unsupportedSchemaVersion(version);
}

void checkScopeID(const KivoAuthorityLedgerScope& scope) {
  checkLedgerText(scope.id, KivoAuthorityLedgerLimits::maxIDLength, "scope.id");
}

}  // namespace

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

KivoAuthorityLedgerRecordReference KivoAuthorityLedgerRecordReference::validated() const {
  checkLedgerText(recordID, KivoAuthorityLedgerLimits::maxIDLength, "recordID");
  if (recordRevision) checkLedgerRevision(*recordRevision, "recordRevision");
  if (contentHash) checkContentHash(*contentHash);
  return *this;
}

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
  record.validated();
  return *this;
}

KivoAuthorityLedgerHead KivoAuthorityLedgerHead::validated() const {
  checkSchemaVersion(schemaVersion);
  checkScopeID(scope);
  checkLedgerRevision(revision, "revision");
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
  event.validated();
  return *this;
}

// ---- JSON -----------------------------------------------------------------------------------

void toJSON(json::Writer& writer, const KivoAuthorityLedgerScope& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerScope& value) {
  const StrictObject object(node, {"kind", "id"});
  object.required("kind", value.kind, "KivoAuthorityLedgerScopeKind");
  object.required("id", value.id, "String");
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerRecordReference& value) {
  json::encodeDerived(writer, value);
}

void fromJSON(const json::Node& node, KivoAuthorityLedgerRecordReference& value) {
  const StrictObject object(node, {"recordKind", "recordID", "recordRevision", "contentHash"});
  object.required("recordKind", value.recordKind, "KivoAuthorityLedgerRecordKind");
  object.required("recordID", value.recordID, "String");
  object.defaulted("recordRevision", value.recordRevision, "Int64");
  object.defaulted("contentHash", value.contentHash, "String");
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerEvent& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerEvent& value) {
  const StrictObject object(node, {"schemaVersion", "authority", "producerID", "scope", "revision", "eventID",
                                   "entityID", "eventKind", "causationID", "correlationID", "timestamp", "record"});
  ledger_detail::readSchemaVersion(object, value.schemaVersion);
  object.required("authority", value.authority, "KivoAuthorityLedgerAuthority");
  object.required("producerID", value.producerID, "String");
  object.required("scope", value.scope, "KivoAuthorityLedgerScope");
  object.defaulted("revision", value.revision, "Int64");
  object.required("eventID", value.eventID, "String");
  object.required("entityID", value.entityID, "String");
  object.required("eventKind", value.eventKind, "String");
  object.defaulted("causationID", value.causationID, "String");
  object.defaulted("correlationID", value.correlationID, "String");
  object.required("timestamp", value.timestamp, "String");
  object.required("record", value.record, "KivoAuthorityLedgerRecordReference");
  value.validated();
}

// Hand-written for the one null the ledger writes: an absent `lastEventID`.
void toJSON(json::Writer& writer, const KivoAuthorityLedgerHead& value) {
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
    writer.null();
  }
  writer.endObject();  // the writer sorts the members when its settings ask for sorted keys
}

void fromJSON(const json::Node& node, KivoAuthorityLedgerHead& value) {
  const StrictObject object(node, {"schemaVersion", "scope", "revision", "lastEventID"});
  ledger_detail::readSchemaVersion(object, value.schemaVersion);
  object.required("scope", value.scope, "KivoAuthorityLedgerScope");
  object.required("revision", value.revision, "Int64");
  // The key is required; its null is how an empty ledger names no last event.
  const std::optional<json::Node> last = object.member("lastEventID");
  if (!last) throw Error::invalidField("lastEventID");
  if (last->isNull()) {
    value.lastEventID.reset();
  } else {
    StrictObject::read("lastEventID", *last, value.lastEventID.emplace(), "String");
  }
  value.validated();
}

void toJSON(json::Writer& writer, const KivoAuthorityLedgerAppendRequest& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorityLedgerAppendRequest& value) {
  const StrictObject object(node, {"schemaVersion", "scope", "expectedRevision", "event"});
  ledger_detail::readSchemaVersion(object, value.schemaVersion);
  object.required("scope", value.scope, "KivoAuthorityLedgerScope");
  object.defaulted("expectedRevision", value.expectedRevision, "Int64");
  object.required("event", value.event, "KivoAuthorityLedgerEvent");
  value.validated();
}

}  // namespace kivo
