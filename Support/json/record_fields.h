// Single fields of the derived record form, for the few codecs shaped by hand around it: the
// key a described member is written under, whether a member is an optional field, the reading
// rules a record states, reading one member of an object by the plain rules or by a record's
// rules, and writing one member. What these give is exactly what the derived form does for the
// same field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Support/json/codec.h"

namespace support::json {

// Whether a member of this type is an optional field (left out when empty, absent when missing).
template <class M>
inline constexpr bool isOptionalField = detail::IsOptional<M>::value;

// The JSON key of a described member name: the name, less a trailing "_".
constexpr std::string_view fieldKey(const char* memberName) { return detail::keyOf(memberName); }

// The reading rules record T states (ReadingRules{} when it states none).
template <class T>
constexpr ReadingRules readingRulesOf() {
  return detail::readingRules<T>();
}

// The declared key that a key of `object` stands for under its decoder's key form.
inline std::string_view declaredKey(const Node& object, std::string_view key, std::string& scratch) {
  return detail::declaredName(key, object.settings().keys == KeyForm::snakeCase, scratch);
}

// Reads the member `key` of `object` into `member` as a record stating no rules reads a field: a
// non-optional member is required (missing: keyNotFound, null: valueNotFound), an optional one
// absent when missing or null. Errors carry the key.
template <class M>
void decodeMember(const Node& object, std::string_view key, M& member) {
  const std::optional<Node> slot = findMember(object, key);
  detail::decodeField(slot ? *slot : Node(), slot.has_value(), member, key, false, ReadingRules{});
}

// Reads the member `key` of `object` into `member` as a record stating `rules` reads its field of
// that name: missing key, null and per-field rules as the derived form applies them.
template <class M>
void decodeMember(const Node& object, std::string_view key, M& member, const ReadingRules& rules) {
  const std::optional<Node> slot = findMember(object, key);
  const bool defaulted = rules.missingKey == MissingKey::useDefault ? !detail::contains(rules.required, key)
                                                                    : detail::contains(rules.defaulted, key);
  detail::decodeField(slot ? *slot : Node(), slot.has_value(), member, key, defaulted, rules);
}

// Writes the member `key` with `value` as the derived form writes a field: the key under the
// writer's key form, and an empty optional left out.
template <class M>
void encodeMember(Writer& writer, std::string_view key, const M& value) {
  if constexpr (isOptionalField<M>) {
    if (!value) return;
  }
  writer.key(writtenKey(writer, key));
  try {
    if constexpr (isOptionalField<M>) {
      encodeValue(writer, *value);
    } else {
      encodeValue(writer, value);
    }
  } catch (EncodingError& e) {
    e.prependKey(key);
    throw;
  }
}

}  // namespace support::json
