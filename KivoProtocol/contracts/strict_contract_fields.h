// Field checks shared by every validator of the execution contracts, and the
// internet date-time reading they and the evaluators rely on. Each check
// returns normally or throws invalidField(<field>) naming only the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/time/date.h"

namespace kivo {

// 1 to `maxBytes` UTF-8 bytes (0 only when `allowEmpty`).
void validateBoundedText(std::string_view value, std::string_view field, std::int64_t maxBytes, bool allowEmpty);
// 1 to 4,096 UTF-8 bytes.
void validatePathLength(std::string_view value, std::string_view field);
// 1 to 256 bytes; first an ASCII letter or digit, then letters, digits or - . / : _
void validateIdentifier(std::string_view value, std::string_view field);
// Absolute and normalised: no root alone, no backslash or NUL byte, no empty,
// "." or ".." part.
void validateAbsolutePath(std::string_view value, std::string_view field);
// Exactly 64 hexadecimal digits, either case.
void validateSHA256Hex(std::string_view value, std::string_view field);
// At most 64 bytes of YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM) naming a real instant.
void validateTimestamp(std::string_view value, std::string_view field);

// Reads an internet date-time, with or without fractional seconds (upper-case
// "T", zone "Z" or a signed HH:MM offset, every field range-checked).
std::optional<support::Date> parseInternetDateTime(std::string_view text);

}  // namespace kivo
