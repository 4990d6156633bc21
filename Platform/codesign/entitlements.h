// Entitlements of signed code: a dictionary from entitlement key to a property-list-like value
// (boolean, integer, text, array, dictionary), as carried in a code seal. Values compare exactly;
// the JSON form is canonical (dictionary keys sorted) so that equal entitlements encode equally.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace platform::codesign {

class EntitlementValue {
 public:
  using Array = std::vector<EntitlementValue>;
  using Dictionary = std::map<std::string, EntitlementValue, std::less<>>;

  EntitlementValue() : value_(false) {}
  explicit EntitlementValue(bool value) : value_(value) {}
  explicit EntitlementValue(std::int64_t value) : value_(value) {}
  explicit EntitlementValue(std::string value) : value_(std::move(value)) {}
  explicit EntitlementValue(const char* value) : value_(std::string(value)) {}
  explicit EntitlementValue(Array value) : value_(std::move(value)) {}
  explicit EntitlementValue(Dictionary value) : value_(std::move(value)) {}

  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
  const std::string* string() const { return std::get_if<std::string>(&value_); }
  const Array* array() const { return std::get_if<Array>(&value_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }

  friend bool operator==(const EntitlementValue&, const EntitlementValue&) = default;

 private:
  std::variant<bool, std::int64_t, std::string, Array, Dictionary> value_;
};

using Entitlements = EntitlementValue::Dictionary;

// True when `value` is the text `text`, or an array holding that text among its elements
// (the way a requirement's `entitlement["key"] = "text"` clause matches).
bool entitlementMatchesText(const EntitlementValue& value, std::string_view text);

// Canonical compact JSON of the entitlements (keys sorted, no white space).
std::string encodeEntitlements(const Entitlements& entitlements);

// Entitlements from a JSON object. Nothing for anything else: a top level that is not an
// object, a null, a non-integral number, a repeated key, nesting deeper than 16 levels or
// malformed JSON.
std::optional<Entitlements> decodeEntitlements(std::string_view json);

namespace detail {
// For documents that embed entitlements; readEntitlements throws DocumentError.
Entitlements readEntitlements(const support::json::Node& node);
void writeEntitlements(support::json::Writer& writer, const Entitlements& entitlements);
}  // namespace detail

}  // namespace platform::codesign
