// An owned, dynamic JSON value for payloads the program carries without interpreting.
// Keeps integers and floating-point numbers apart (1 and 1.0 are different values); object
// members are held sorted by key with unique keys (the first of duplicated keys is kept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Support/json/settings.h"

namespace support::json {

class Writer;
class Node;

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;  // sorted by key, keys unique

  Value() = default;  // null
  explicit Value(std::nullptr_t) {}
  explicit Value(bool v) : storage_(v) {}
  explicit Value(std::int64_t v) : storage_(v) {}
  explicit Value(int v) : storage_(std::int64_t{v}) {}
  // Stored as a signed integer when it fits, so each number has one form.
  explicit Value(std::uint64_t v);
  explicit Value(double v) : storage_(v) {}
  explicit Value(std::string v) : storage_(std::move(v)) {}
  explicit Value(std::string_view v) : storage_(std::string(v)) {}
  explicit Value(const char* v) : storage_(std::string(v)) {}
  explicit Value(Array v) : storage_(std::move(v)) {}
  // Sorts the members and drops later duplicates.
  explicit Value(Object v);

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isNull() const { return type() == Type::null; }

  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInt64() const { return std::get_if<std::int64_t>(&storage_); }
  const std::uint64_t* asUInt64() const { return std::get_if<std::uint64_t>(&storage_); }
  const double* asDouble() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  Array* asArray() { return std::get_if<Array>(&storage_); }

  // The member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member; turns a null value into an empty object first.
  void set(std::string key, Value value);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> storage_;
};

void toJSON(Writer& writer, const Value& value);
void fromJSON(const Node& node, Value& value);

// Convenience: whole documents to and from Value.
Value parse(std::string_view json);  // throws DecodingError
std::string serialize(const Value& value, const EncoderSettings& settings = {});

}  // namespace support::json
