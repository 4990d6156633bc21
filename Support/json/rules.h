// How a record is read from JSON: three independent choices plus per-field exceptions and hooks
// through which a record family reports refusals with its own error type and texts.
//
// A record states its rules with a constexpr function found by argument-dependent lookup
//   constexpr support::json::ReadingRules jsonReadingRules(const MyRecord*) { return {...}; }
// or with a static member `static constexpr support::json::ReadingRules jsonRules{...};`.
// Records that state nothing read plainly: unknown keys ignored, every non-optional field
// required, a missing or null optional field absent.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace support::json {

class DecodingError;

enum class UnknownKeys : std::uint8_t {
  ignore,
  refuse,  // the first key (in document order) outside the record's own fails the read
};

// JSON null under an optional or defaulted field. (Null under a required field is always the
// valueNotFound error, unless the field's type itself accepts null, like support::json::Value.)
enum class ExplicitNull : std::uint8_t {
  absent,      // optional field left empty; defaulted field keeps its default
  refuse,      // dataCorrupted at the field with `explicitNullMessage`
  useDefault,  // the field keeps its default member initializer (also for optionals)
};

// A missing key under a non-optional field. (A missing optional field is always absent.)
enum class MissingKey : std::uint8_t {
  required,    // keyNotFound
  useDefault,  // the field keeps its default member initializer
};

// The keys the object under one field may carry, for a field whose record type allows more keys
// elsewhere. They are checked in document order before the field's own decoder runs, and the
// first key outside them fails through the enclosing record's `onUnknownKey`. A value that is no
// object passes: its decoder then reports the wrong type.
struct AllowedKeys {
  std::string_view field;
  std::span<const std::string_view> keys;
};

// A field at which a present null is valueNotFound of `typeName`, whatever the field's
// optionality or default: for families that name the field's own type in that error.
struct NullTypeName {
  std::string_view field;
  std::string_view typeName;
};

struct ReadingRules {
  UnknownKeys unknownKeys = UnknownKeys::ignore;
  ExplicitNull explicitNull = ExplicitNull::absent;
  MissingKey missingKey = MissingKey::required;
  // Per-field exceptions to `missingKey`, by member name.
  std::span<const std::string_view> defaulted = {};  // take their default although missingKey is required
  std::span<const std::string_view> required = {};   // required although missingKey is useDefault
  // Fields left out on writing while they equal their default member initializer.
  std::span<const std::string_view> omitWhenDefault = {};
  // Per-field key sets of nested objects (see AllowedKeys), by member name.
  std::span<const AllowedKeys> allowedKeys = {};
  // Per-field exceptions to `explicitNull` and the codec's own null errors, by member name.
  std::span<const NullTypeName> nullTypeNames = {};
  // The text of the dataCorrupted error for a refused null.
  std::string_view explicitNullMessage = "Explicit null is not accepted; omit the field.";
  // Family hooks. `onUnknownKey` throws the family's error for an unknown key (if it returns, the
  // codec throws dataCorrupted "Unknown key <key>"). `mapError` sees every decoding error that
  // leaves this record (path already relative to it) and may throw a family error instead; if it
  // returns, the original error travels on.
  void (*onUnknownKey)(std::string_view key) = nullptr;
  void (*mapError)(const DecodingError& error) = nullptr;
};

}  // namespace support::json
