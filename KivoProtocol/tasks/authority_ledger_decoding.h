// The strict reading of the authority ledger's JSON objects as reading rules of the codec, shared
// by the ledger records and the append result (include only from their .cpp files: it pulls in
// the codec). Decoding errors of the codec carry the failing key's path; ledger validation errors
// pass through unchanged.
#pragma once

#include <span>
#include <string_view>

#include "KivoProtocol/tasks/authority_ledger_error.h"
#include "Support/json/codec.h"
#include "Support/json/rules.h"

namespace kivo::ledger_detail {

[[noreturn]] inline void rejectUnknownLedgerKey(std::string_view key) {
  throw KivoAuthorityLedgerValidationError::unknownKey(key);
}

// Rules of a ledger record: the object's first key (in document order) outside the record fails
// with unknownKey before anything is read; a missing key is keyNotFound unless its field is
// optional or named in `defaulted` (it then keeps its default); a present null is valueNotFound
// of the type `typeNames` gives its field.
constexpr support::json::ReadingRules ledgerRules(std::span<const support::json::NullTypeName> typeNames,
                                                  std::span<const std::string_view> defaulted = {}) {
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::refuse;
  rules.missingKey = support::json::MissingKey::required;
  rules.defaulted = defaulted;
  rules.nullTypeNames = typeNames;
  rules.onUnknownKey = &rejectUnknownLedgerKey;
  return rules;
}

// Reads a versioned ledger record by its derived form, a schema version other than 1 failing as
// soon as it is read. The derived form reads fields in declaration order, `schemaVersion` first,
// so whatever fails after it was read (a later field, or a nested record's own check) gives way
// to the version's refusal; before it is read, `value` holds the default version.
template <class Record>
void decodeVersionedRecord(const support::json::Node& node, Record& value) {
  try {
    support::json::decodeDerived(node, value);
  } catch (...) {
    if (value.schemaVersion != Record::currentSchemaVersion) {
      throw KivoAuthorityLedgerValidationError::unsupportedSchemaVersion(value.schemaVersion);
    }
    throw;
  }
  if (value.schemaVersion != Record::currentSchemaVersion) {
    throw KivoAuthorityLedgerValidationError::unsupportedSchemaVersion(value.schemaVersion);
  }
}

}  // namespace kivo::ledger_detail
