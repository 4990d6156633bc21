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

struct ReadingRules {
  UnknownKeys unknownKeys = UnknownKeys::ignore;
  ExplicitNull explicitNull = ExplicitNull::absent;
  MissingKey missingKey = MissingKey::required;
  // Per-field exceptions to `missingKey`, by member name.
  std::span<const std::string_view> defaulted = {};  // take their default although missingKey is required
  std::span<const std::string_view> required = {};   // required although missingKey is useDefault
  // Fields left out on writing while they equal their default member initializer.
  std::span<const std::string_view> omitWhenDefault = {};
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
