/*
 * Checks single field values and reports a failure by throwing invalidField through failField, so
 * the error carries the field's name and not the refused value. For paths and identifiers the
 * bounded text check comes first, and the stricter character rules then run on text known to be
 * non-empty and within its limit. The checks return nothing and share no state.
 */
#include "KivoProtocol/contracts/strict_contract_fields.h"

#include <string>

#include "KivoProtocol/contracts/root_path.h"
#include "KivoProtocol/contracts/strict_contract_error.h"
#include "Support/hex/hex_digits.h"

namespace kivo {

namespace {

[[noreturn]] void failField(std::string_view field) {
  throw KivoExecutionCheckpointValidationError::invalidField(std::string(field));
}

// Plain range tests do not depend on the locale, and they refuse bytes above 0x7F whether char is
// signed or not.
constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void validateBoundedText(std::string_view value, std::string_view field, std::int64_t maxBytes, bool allowEmpty) {
  const auto count = static_cast<std::int64_t>(value.size());
  if (count == 0 && !allowEmpty) failField(field);
  if (count > maxBytes) failField(field);
}

void validatePathLength(std::string_view value, std::string_view field) {
  validateBoundedText(value, field, KivoExecutionCheckpointLimits::maxPathLength, false);
}

void validateIdentifier(std::string_view value, std::string_view field) {
  validateBoundedText(value, field, KivoExecutionCheckpointLimits::maxIDLength, false);
  // front() needs a non-empty view, which the check above has ensured.
  const char first = value.front();
  if (!isAsciiLetter(first) && !isAsciiDigit(first)) failField(field);
  for (const char c : value.substr(1)) {
    const bool allowed =
        isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (!allowed) failField(field);
  }
}

void validateAbsolutePath(std::string_view value, std::string_view field) {
  validatePathLength(value, field);
  if (!isAbsoluteRootPath(value)) failField(field);
}

void validateSHA256Hex(std::string_view value, std::string_view field) {
  if (!support::hex::isSHA256HexOfAnyCase(value)) failField(field);
}

void validateTimestamp(std::string_view value, std::string_view field) {
  // Length is bounded before parsing; an empty value passes this test and is left for the parser
  // to refuse.
  if (static_cast<std::int64_t>(value.size()) > KivoExecutionCheckpointLimits::maxTimestampLength) {
    failField(field);
  }
  if (!parseInternetDateTime(value)) failField(field);
}

std::optional<support::Date> parseInternetDateTime(std::string_view text) {
  return support::parseISO8601(text, support::FractionalSeconds::optional);
}

}  // namespace kivo
