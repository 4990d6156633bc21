// Coder settings the host application uses for its own files and caches (never on the wire):
// a general pair writing snake_case keys, a state-cache pair keeping keys as declared, a reader of
// a cached document's schema version, a decoder that falls back to the settings of older
// documents, and a re-encoder into the general form. None of these reports an error: a failure
// is an absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/codec.h"

namespace kivo::KivoCodable {

// ISO-8601 dates (whole seconds), base64 data, snake_case keys, compact, keys not sorted.
constexpr support::json::EncoderSettings makeEncoder() {
  return {support::json::KeyForm::snakeCase, support::json::DateForm::iso8601, false, true};
}
constexpr support::json::DecoderSettings makeDecoder() {
  return {support::json::KeyForm::snakeCase, support::json::DateForm::iso8601};
}
// As the general pair, with keys as declared.
constexpr support::json::EncoderSettings makeStateCacheEncoder() {
  return {support::json::KeyForm::asDeclared, support::json::DateForm::iso8601, false, true};
}
constexpr support::json::DecoderSettings makeStateCacheDecoder() {
  return {support::json::KeyForm::asDeclared, support::json::DateForm::iso8601};
}
// What older documents were written with: keys as declared, dates as seconds since 2001.
constexpr support::json::DecoderSettings legacyDecoder() { return {}; }

// The top-level "schemaVersion" (or "schema_version") integer of a cached document.
std::optional<std::int64_t> stateCacheSchemaVersion(std::string_view bytes);

template <class T>
std::optional<T> decodeWithLegacyFallback(std::string_view bytes) {
  try {
    return support::json::decode<T>(bytes, makeDecoder());
  } catch (...) {}
  try {
    return support::json::decode<T>(bytes, legacyDecoder());
  } catch (...) {}
  return std::nullopt;
}

template <class T>
std::optional<std::string> reencode(const T& value) {
  try {
    return support::json::encode(value, makeEncoder());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kivo::KivoCodable
