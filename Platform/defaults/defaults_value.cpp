/*
 * Converts defaults values to and from tagged JSON, in which each value is an object with a single
 * member whose key names the type. Two encoders produce that form: one builds a JSON tree, the
 * other streams into a writer. Both recurse with a depth counter that starts at 0 and give up on
 * the whole value when any nested part fails. The decoder applies the same depth limit, so the
 * tags, the limit and the order of the checks must stay in step across all three.
 */
#include "Platform/defaults/defaults_value.h"

#include <cmath>

namespace platform::defaults {
namespace {

using support::json::Value;

// Takes the content by value and moves it on, so wrapping a large array or dictionary does not
// copy it.
Value tagged(const char* tag, Value content) {
  Value::Object object;
  object.emplace_back(tag, std::move(content));
  return Value(std::move(object));
}

// Scalars are handled before the depth check, so only containers are limited: arrays and
// dictionaries may sit at depths 0 to 63, and a scalar inside the innermost one at depth 64 still
// passes.
std::optional<Value> encode(const DefaultsValue& value, int depth) {
  if (const bool* flag = value.boolean()) return tagged("bool", Value(*flag));
  if (const std::int64_t* number = value.integer()) return tagged("integer", Value(*number));
  if (const double* real = value.real()) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(*real)) return std::nullopt;
    return tagged("real", Value(*real));
  }
  if (const std::string* text = value.string()) return tagged("string", Value(*text));
  if (const support::Bytes* data = value.data()) return tagged("data", Value(support::base64Encode(*data)));
  // What could not be read back is not written.
  if (depth >= maximumDepth) return std::nullopt;
  if (const DefaultsValue::Array* array = value.array()) {
    Value::Array elements;
    elements.reserve(array->size());
    for (const DefaultsValue& element : *array) {
      auto encoded = encode(element, depth + 1);
      // One element that cannot be encoded fails the whole array; dropping it would shift the
      // elements after it.
      if (!encoded) return std::nullopt;
      elements.push_back(std::move(*encoded));
    }
    return tagged("array", Value(std::move(elements)));
  }
  Value::Object members;
  // The dereference relies on the other six types of the variant having been ruled out above. A
  // new type needs its own branch before this point, here and in write.
  for (const auto& [key, element] : *value.dictionary()) {
    auto encoded = encode(element, depth + 1);
    if (!encoded) return std::nullopt;
    members.emplace_back(key, std::move(*encoded));
  }
  return tagged("dictionary", Value(std::move(members)));
}

// The object is opened before the value is examined, so a false return leaves it unclosed in the
// writer. Any enclosing call passes the failure straight up without closing its own array or
// object.
bool write(support::json::Writer& w, const DefaultsValue& value, int depth) {
  w.beginObject();
  if (const bool* flag = value.boolean()) {
    // The key is passed with its quotes and colon already in place, so the literal must be valid
    // JSON text as it stands.
    w.plainKey("\"bool\":");
    w.boolean(*flag);
  } else if (const std::int64_t* number = value.integer()) {
    w.plainKey("\"integer\":");
    w.int64(*number);
  } else if (const double* real = value.real()) {
    if (!std::isfinite(*real)) return false;
    w.plainKey("\"real\":");
    w.number(*real);
  } else if (const std::string* text = value.string()) {
    w.plainKey("\"string\":");
    w.string(*text);
  } else if (const support::Bytes* data = value.data()) {
    w.plainKey("\"data\":");
    // Base64 needs no escape but "/", so it is written as it is made, in one pass.
    w.raw("\"");
    // Three bytes of 0xFF encode as four slashes, and each gets a backslash in front when the
    // writer's settings ask for it. Both branches append straight to the writer's buffer, between
    // the quotes written before and after.
    if (w.settings().escapeSlash) {
      support::base64EncodeAppendEscapingSlash(*data, w.buffer());
    } else {
      support::base64EncodeAppend(*data, w.buffer());
    }
    w.buffer() += '"';
  } else if (depth >= maximumDepth) {
    // Tested after the scalars and before both containers, as in encode, so the two accept the
    // same nesting.
    return false;
  } else if (const DefaultsValue::Array* array = value.array()) {
    w.plainKey("\"array\":");
    w.beginArray();
    for (const DefaultsValue& element : *array) {
      if (!write(w, element, depth + 1)) return false;
    }
    w.endArray();
  } else {
    w.plainKey("\"dictionary\":");
    w.beginObject();
    // The dictionary holds its keys in the order the document shows them.
    for (const auto& [key, element] : *value.dictionary()) {
      w.keyInOrder(key);
      if (!write(w, element, depth + 1)) return false;
    }
    w.endObject();
  }
  w.endObject();
  return true;
}

// The tag and the content's type must both match. A known tag with content of the wrong type
// matches no branch and ends as nothing, like an unknown tag.
std::optional<DefaultsValue> decode(const Value& json, int depth) {
  const Value::Object* object = json.asObject();
  // Exactly one member is required: an empty object names no type, and {"integer":1,"real":2.0}
  // would name two.
  if (object == nullptr || object->size() != 1) return std::nullopt;
  const std::string& tag = object->front().first;
  const Value& content = object->front().second;
  if (tag == "bool" && content.asBool()) return DefaultsValue(*content.asBool());
  // No conversion takes place: 1.5 under this tag is refused, and so is 18446744073709551615,
  // which exceeds the signed 64-bit range.
  if (tag == "integer" && content.asInt64()) return DefaultsValue(*content.asInt64());
  if (tag == "real") {
    if (content.asDouble()) return DefaultsValue(*content.asDouble());
    // A whole real may come back from the text as an integer.
    if (content.asInt64()) return DefaultsValue(static_cast<double>(*content.asInt64()));
    return std::nullopt;
  }
  if (tag == "string" && content.asString()) return DefaultsValue(*content.asString());
  if (tag == "data" && content.asString()) {
    // Text that is not valid base64 makes the value malformed; it is not read as empty data.
    auto bytes = support::base64Decode(*content.asString());
    if (!bytes) return std::nullopt;
    return DefaultsValue(std::move(*bytes));
  }
  // Placed after the scalars as in encode, so whatever the encoder accepts at the deepest level
  // can be read back.
  if (depth >= maximumDepth) return std::nullopt;
  if (tag == "array" && content.asArray()) {
    DefaultsValue::Array elements;
    elements.reserve(content.asArray()->size());
    for (const Value& element : *content.asArray()) {
      auto decoded = decode(element, depth + 1);
      if (!decoded) return std::nullopt;
      elements.push_back(std::move(*decoded));
    }
    return DefaultsValue(std::move(elements));
  }
  if (tag == "dictionary" && content.asObject()) {
    DefaultsValue::Dictionary members;
    for (const auto& [key, element] : *content.asObject()) {
      auto decoded = decode(element, depth + 1);
      if (!decoded) return std::nullopt;
      // If the object holds the same key twice, emplace keeps the first value and ignores the
      // later one.
      members.emplace(key, std::move(*decoded));
    }
    return DefaultsValue(std::move(members));
  }
  return std::nullopt;
}

}  // namespace

DefaultsValue DefaultsValue::strings(const std::vector<std::string>& texts) {
  Array elements;
  elements.reserve(texts.size());
  // emplace_back can use the explicit string constructor, which push_back of a plain text could
  // not. An empty list gives an empty array.
  for (const std::string& text : texts) elements.emplace_back(text);
  return DefaultsValue(std::move(elements));
}

std::optional<support::json::Value> encodeDefaultsValue(const DefaultsValue& value) { return encode(value, 0); }

bool writeDefaultsValue(support::json::Writer& writer, const DefaultsValue& value) { return write(writer, value, 0); }

std::optional<DefaultsValue> decodeDefaultsValue(const support::json::Value& json) { return decode(json, 0); }

}  // namespace platform::defaults
