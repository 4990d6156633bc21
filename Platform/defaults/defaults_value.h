// The values a defaults suite holds: booleans, integers, reals, texts, data, and arrays and
// dictionaries of these. Kept apart by type (an integer is never read back as a real), and
// stored in the suite's JSON document in a tagged form that keeps every type apart:
//   {"integer":5}  {"real":0.5}  {"bool":true}  {"string":"x"}  {"data":"AAE="}
//   {"array":[...]}  {"dictionary":{"key":...}}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/value.h"
#include "Support/json/writer.h"

namespace platform::defaults {

class DefaultsValue {
 public:
  using Array = std::vector<DefaultsValue>;
  using Dictionary = std::map<std::string, DefaultsValue, std::less<>>;

  DefaultsValue() : storage_(false) {}
  explicit DefaultsValue(bool value) : storage_(value) {}
  explicit DefaultsValue(std::int64_t value) : storage_(value) {}
  explicit DefaultsValue(int value) : storage_(std::int64_t{value}) {}
  explicit DefaultsValue(double value) : storage_(value) {}
  explicit DefaultsValue(std::string value) : storage_(std::move(value)) {}
  explicit DefaultsValue(const char* value) : storage_(std::string(value)) {}
  explicit DefaultsValue(support::Bytes value) : storage_(std::move(value)) {}
  explicit DefaultsValue(Array value) : storage_(std::move(value)) {}
  explicit DefaultsValue(Dictionary value) : storage_(std::move(value)) {}
  // An array of texts.
  static DefaultsValue strings(const std::vector<std::string>& texts);

  const bool* boolean() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&storage_); }
  const double* real() const { return std::get_if<double>(&storage_); }
  const std::string* string() const { return std::get_if<std::string>(&storage_); }
  const support::Bytes* data() const { return std::get_if<support::Bytes>(&storage_); }
  support::Bytes* data() { return std::get_if<support::Bytes>(&storage_); }
  const Array* array() const { return std::get_if<Array>(&storage_); }
  Array* array() { return std::get_if<Array>(&storage_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&storage_); }

  friend bool operator==(const DefaultsValue&, const DefaultsValue&) = default;

 private:
  std::variant<bool, std::int64_t, double, std::string, support::Bytes, Array, Dictionary> storage_;
};

// The tagged JSON form. Encoding fails (nothing) for a real that JSON cannot hold (NaN or
// infinite) anywhere inside the value, or for nesting deeper than `maximumDepth`.
std::optional<support::json::Value> encodeDefaultsValue(const DefaultsValue& value);

// The same tagged form written straight into `writer` as its next value, data without a
// temporary text: the suite writes its document this way. False where encodeDefaultsValue
// gives nothing; the writer then holds a partial value and must be dropped. Throws the
// writer's EncodingError for a text that is not valid UTF-8.
bool writeDefaultsValue(support::json::Writer& writer, const DefaultsValue& value);

// Nothing for anything that is not a well-formed tagged value, or nested deeper than
// `maximumDepth` arrays and dictionaries.
std::optional<DefaultsValue> decodeDefaultsValue(const support::json::Value& json);

inline constexpr int maximumDepth = 64;

}  // namespace platform::defaults
