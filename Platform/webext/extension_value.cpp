/*
 * Builds and searches extension values and converts them to and from JSON text. Both conversions
 * walk the value recursively, one call per nested item, between a check of the top level and a
 * result that is empty on failure. Exceptions derived from std::exception, thrown while parsing or
 * writing, are caught in the two public conversions and become that empty result.
 */
#include "Platform/webext/extension_value.h"

#include <cmath>
#include <exception>

#include "Support/json/error.h"
#include "Support/json/value.h"
#include "Support/json/writer.h"

namespace platform::webext {

namespace json = support::json;

// Starts from a null value and replaces its storage; moving the argument in avoids copying the
// nested values.
ExtensionValue ExtensionValue::array(Array values) {
  ExtensionValue value;
  value.storage_ = std::move(values);
  return value;
}

ExtensionValue ExtensionValue::dictionary(Dictionary members) {
  ExtensionValue value;
  value.storage_ = std::move(members);
  return value;
}

const ExtensionValue* ExtensionValue::find(std::string_view key) const {
  const Dictionary* members = asDictionary();
  if (members == nullptr) return nullptr;
  // A linear search in stored order: with "a" held twice, as 1 and then 2, it finds 1. The pointer
  // refers into this value, so it must not be used after the value is changed or destroyed.
  for (const auto& member : *members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

namespace {

// False when the value holds something JSON cannot carry.
bool write(json::Writer& writer, const ExtensionValue& value) {
  // Each accessor gives nullptr unless the value is of its kind, so exactly one branch applies.
  if (value.isNull()) {
    writer.null();
  } else if (const bool* flag = value.asBool()) {
    writer.boolean(*flag);
  } else if (const std::int64_t* integer = value.asInteger()) {
    writer.int64(*integer);
  } else if (const double* number = value.asDouble()) {
    // JSON has no form for NaN or infinity, so one such number makes the whole value unwritable.
    if (!std::isfinite(*number)) return false;
    writer.number(*number);
  } else if (const std::string* text = value.asString()) {
    writer.string(*text);
  } else if (const ExtensionValue::Array* items = value.asArray()) {
    writer.beginArray();
    for (const ExtensionValue& item : *items) {
      // Leaves the array unclosed in the output; that does no harm because jsonData() drops the
      // text when this function returns false.
      if (!write(writer, item)) return false;
    }
    writer.endArray();
  } else if (const ExtensionValue::Dictionary* members = value.asDictionary()) {
    writer.beginObject();
    for (const auto& member : *members) {
      writer.key(member.first);
      if (!write(writer, member.second)) return false;
    }
    writer.endObject();
  } else {
    // Only an opaque object gets this far.
    return false;
  }
  return true;
}

ExtensionValue fromJSONValue(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::null: return ExtensionValue();
    case json::Value::Type::boolean: return ExtensionValue(*value.asBool());
    case json::Value::Type::integer: return ExtensionValue(*value.asInt64());
    // ExtensionValue has no unsigned kind, so the number becomes a double and large ones may
    // round: 18446744073709551615 turns into 18446744073709551616. It is then found through
    // asDouble(), not asInteger().
    case json::Value::Type::unsignedInteger: return ExtensionValue(static_cast<double>(*value.asUInt64()));
    case json::Value::Type::floating: return ExtensionValue(*value.asDouble());
    case json::Value::Type::string: return ExtensionValue(*value.asString());
    case json::Value::Type::array: {
      ExtensionValue::Array items;
      for (const json::Value& item : *value.asArray()) items.push_back(fromJSONValue(item));
      return ExtensionValue::array(std::move(items));
    }
    case json::Value::Type::object: {
      ExtensionValue::Dictionary members;
      // Appending keeps the members in the order the parsed object yields them, without looking
      // for repeated keys.
      for (const auto& member : *value.asObject()) members.emplace_back(member.first, fromJSONValue(member.second));
      return ExtensionValue::dictionary(std::move(members));
    }
  }
  return ExtensionValue();
}

}  // namespace

std::optional<std::string> jsonData(const ExtensionValue& value) {
  // Checked only here, not in write(), because scalars and null are allowed at deeper levels.
  if (value.asArray() == nullptr && value.asDictionary() == nullptr) return std::nullopt;
  std::string out;
  json::EncoderSettings settings;
  settings.escapeSlash = true;
  try {
    // The writer is given the output string and lives only inside the try block, so it is gone
    // before the string is returned.
    json::Writer writer(out, settings);
    if (!write(writer, value)) return std::nullopt;
  } catch (const std::exception&) {  // a text that is not UTF-8
    return std::nullopt;
  }
  return out;
}

std::optional<ExtensionValue> jsonObject(std::string_view bytes) {
  try {
    const json::Value parsed = json::parse(bytes);
    // A text that parses to a bare scalar, such as 7, is turned away here before any conversion.
    if (parsed.asArray() == nullptr && parsed.asObject() == nullptr) return std::nullopt;
    return fromJSONValue(parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform::webext
