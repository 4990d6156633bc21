// Property lists, the platform's file form for bundle and SDK settings: read from the XML or the
// binary encoding, written as XML. A value is a dictionary (keys in document order), an array,
// a text, an unsigned integer, a real, a Boolean, a date (seconds since 2001-01-01) or bytes.
//
//   PropertyList info = parsePropertyList(bytes);               // throws PropertyListError
//   const std::string* id = info.text("CFBundleIdentifier");    // nullptr unless a text
//   std::string xml = writeXMLPropertyList(PropertyList::dictionary({{"A", PropertyList("x")}}));
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::plist {

class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PropertyList {
 public:
  struct Date {
    double secondsSince2001 = 0;
    friend bool operator==(const Date&, const Date&) = default;
  };
  using Data = std::vector<std::uint8_t>;
  using Array = std::vector<PropertyList>;
  using Members = std::vector<std::pair<std::string, PropertyList>>;  // a dictionary, keys in order

  PropertyList() : value_(std::string()) {}
  explicit PropertyList(std::string text) : value_(std::move(text)) {}
  explicit PropertyList(const char* text) : value_(std::string(text)) {}
  explicit PropertyList(std::uint64_t integer) : value_(integer) {}
  explicit PropertyList(double real) : value_(real) {}
  explicit PropertyList(bool boolean) : value_(boolean) {}
  explicit PropertyList(Date date) : value_(date) {}
  explicit PropertyList(Data data) : value_(std::move(data)) {}
  explicit PropertyList(Array array) : value_(std::move(array)) {}
  static PropertyList dictionary(Members members);

  const std::string* asText() const { return std::get_if<std::string>(&value_); }
  const std::uint64_t* asInteger() const { return std::get_if<std::uint64_t>(&value_); }
  const double* asReal() const { return std::get_if<double>(&value_); }
  const bool* asBoolean() const { return std::get_if<bool>(&value_); }
  const Date* asDate() const { return std::get_if<Date>(&value_); }
  const Data* asData() const { return std::get_if<Data>(&value_); }
  const Array* asArray() const { return std::get_if<Array>(&value_); }
  bool isDictionary() const { return std::holds_alternative<DictionaryBox>(value_); }
  // A dictionary's members in order; empty for any other value.
  Members members() const;

  // The member under `key` of a dictionary (the first, should keys repeat), else nullptr.
  const PropertyList* find(std::string_view key) const;
  // The member under `key` when it is a text, else nullptr.
  const std::string* text(std::string_view key) const;

  friend bool operator==(const PropertyList&, const PropertyList&) = default;

 private:
  // Keys and values apart: a member pair of this still incomplete type cannot be held here.
  struct DictionaryBox {
    std::vector<std::string> keys;
    std::vector<PropertyList> values;
    friend bool operator==(const DictionaryBox&, const DictionaryBox&) = default;
  };
  std::variant<std::string, std::uint64_t, double, bool, Date, Data, Array, DictionaryBox> value_;
};

// Deepest nesting of arrays and dictionaries read.
inline constexpr int kMaximumPropertyListDepth = 64;

// The value of an XML or binary property list; PropertyListError for anything else (also for
// more than 4 GiB or deeper nesting than the maximum).
PropertyList parsePropertyList(std::span<const std::uint8_t> bytes);
PropertyList parsePropertyList(std::string_view bytes);

// The XML encoding of `value`.
std::string writeXMLPropertyList(const PropertyList& value);

}  // namespace platform::plist
