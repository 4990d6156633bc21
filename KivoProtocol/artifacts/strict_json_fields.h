// For the hand-shaped codecs of the artifact and media records only (include from .cpp files,
// beside Support/json/codec.h): reading one key of an object strictly (a missing key keeps the
// field's default, JSON null is refused) or as required, and writing one member, each error
// reported at its key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "Support/json/codec.h"
#include "Support/json/record_fields.h"

namespace kivo::strict_json {

[[noreturn]] inline void throwAtKey(support::json::DecodingError error, std::string_view key) {
  error.prependKey(key);
  throw error;
}

template <class T>
void decodeAtKey(const support::json::Node& node, std::string_view key, T& out) {
  try {
    support::json::decodeValue(node, out);
  } catch (support::json::DecodingError& error) {
    error.prependKey(key);
    throw;
  }
}

template <class T>
void readRequired(const support::json::Node& object, std::string_view key, T& out) {
  const std::optional<support::json::Node> node = support::json::findMember(object, key);
  if (!node) throw support::json::DecodingError::keyNotFound(key);
  decodeAtKey(*node, key, out);
}

// A missing key leaves `out` as it is (absent, or the field's default); null is refused.
template <class T>
void readStrict(const support::json::Node& object, std::string_view key, T& out) {
  const std::optional<support::json::Node> node = support::json::findMember(object, key);
  if (!node) return;
  if (node->isNull()) {
    throwAtKey(support::json::DecodingError::dataCorrupted(std::string(kArtifactExplicitNullMessage)), key);
  }
  if constexpr (support::json::isOptionalField<T>) {
    decodeAtKey(*node, key, out.emplace());
  } else {
    decodeAtKey(*node, key, out);
  }
}

template <class T>
void writeMember(support::json::Writer& writer, std::string_view key, const T& value) {
  writer.key(support::json::writtenKey(writer, key));
  support::json::encodeValue(writer, value);
}

template <class T>
void writeIfPresent(support::json::Writer& writer, std::string_view key, const std::optional<T>& value) {
  if (value) writeMember(writer, key, *value);
}

}  // namespace kivo::strict_json
