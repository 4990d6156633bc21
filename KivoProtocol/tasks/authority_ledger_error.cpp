/*
 * Builds the ledger errors through named functions that each fill one kind of payload, a version
 * or a text, and leave the other at zero or empty. They share a private constructor, which also
 * prepares the readable description.
 */
#include "KivoProtocol/tasks/authority_ledger_error.h"

namespace kivo {

namespace {

std::string_view caseName(KivoAuthorityLedgerValidationError::Case c) {
  using Case = KivoAuthorityLedgerValidationError::Case;
  switch (c) {
    case Case::unsupportedSchemaVersion: return "unsupportedSchemaVersion";
    case Case::unknownKey: return "unknownKey";
    case Case::invalidField: return "invalidField";
    case Case::invalidResult: return "invalidResult";
  }
  // Reached only by a value outside the enumerators. With no `default` above, compilers can warn
  // about a new case that has no name here.
  return "unknown";
}

}  // namespace

KivoAuthorityLedgerValidationError::KivoAuthorityLedgerValidationError(Case c, std::int64_t version,
                                                                       std::string_view text)
    : case_(c), version_(version), text_(text) {
  // Built now so that what() can stay noexcept and return a pointer into the error itself. A
  // version is written bare, as in unsupportedSchemaVersion(2).
  description_.append(caseName(c));
  description_ += '(';
  if (c == Case::unsupportedSchemaVersion) {
    description_ += std::to_string(version);
  } else {
    description_ += '"';
    description_ += text_;
    description_ += '"';
  }
  description_ += ')';
}

KivoAuthorityLedgerValidationError KivoAuthorityLedgerValidationError::unsupportedSchemaVersion(std::int64_t version) {
  return {Case::unsupportedSchemaVersion, version, {}};
}
KivoAuthorityLedgerValidationError KivoAuthorityLedgerValidationError::unknownKey(std::string_view key) {
  return {Case::unknownKey, 0, key};
}
KivoAuthorityLedgerValidationError KivoAuthorityLedgerValidationError::invalidField(std::string_view path) {
  return {Case::invalidField, 0, path};
}
KivoAuthorityLedgerValidationError KivoAuthorityLedgerValidationError::invalidResult(std::string_view message) {
  return {Case::invalidResult, 0, message};
}

}  // namespace kivo
