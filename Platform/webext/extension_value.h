// The values a Safari web extension exchanges with its native side: the kinds JSON carries
// (null, booleans, numbers, texts, arrays, dictionaries) plus platform objects that JSON cannot
// carry (a date, raw data, any other object), which a message may still hold. Dictionaries keep
// their members in the order given. The JSON forms are the platform writer's and reader's: the
// writer is compact, escapes "/" and takes only an array or a dictionary at the top level; the
// reader yields only an array or a dictionary at the top level.
//
//   ExtensionValue message = ExtensionValue::dictionary({{"url", ExtensionValue("https://a/b")}});
//   std::optional<std::string> json = jsonData(message);     // {"url":"https:\/\/a\/b"}
//   std::optional<ExtensionValue> reply = jsonObject(bytes);  // nothing for "7" or broken text
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::webext {

// A platform object that is none of the JSON kinds, known here only by its type's name.
struct OpaqueObject {
  std::string typeName;
  friend bool operator==(const OpaqueObject&, const OpaqueObject&) = default;
};

class ExtensionValue {
 public:
  using Array = std::vector<ExtensionValue>;
  using Dictionary = std::vector<std::pair<std::string, ExtensionValue>>;

  ExtensionValue() = default;  // null
  explicit ExtensionValue(bool value) : storage_(value) {}
  explicit ExtensionValue(std::int64_t value) : storage_(value) {}
  explicit ExtensionValue(int value) : storage_(std::int64_t{value}) {}
  explicit ExtensionValue(double value) : storage_(value) {}
  explicit ExtensionValue(std::string value) : storage_(std::move(value)) {}
  explicit ExtensionValue(const char* value) : storage_(std::string(value)) {}
  explicit ExtensionValue(OpaqueObject value) : storage_(std::move(value)) {}
  static ExtensionValue array(Array values);
  static ExtensionValue dictionary(Dictionary members);

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const double* asDouble() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
  const OpaqueObject* asOpaque() const { return std::get_if<OpaqueObject>(&storage_); }

  // The first member named `key` of a dictionary; nullptr otherwise.
  const ExtensionValue* find(std::string_view key) const;

  friend bool operator==(const ExtensionValue&, const ExtensionValue&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Dictionary, OpaqueObject> storage_;
};

// The compact JSON text of a top-level array or dictionary; nothing when the top level is
// another kind, or anything inside is an opaque object, a number that is not finite or a text
// that is not UTF-8.
std::optional<std::string> jsonData(const ExtensionValue& value);

// The value of a JSON text whose top level is an array or an object; nothing for any other
// text (a bare string or number, partial or broken JSON).
std::optional<ExtensionValue> jsonObject(std::string_view bytes);

}  // namespace platform::webext
