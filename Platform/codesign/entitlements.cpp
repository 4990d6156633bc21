/*
 * Converts entitlements between JSON and nested values, and matches a value against text.
 * readValue walks the tree recursively with a depth limit, while writeValue and writeEntitlements
 * call each other for nested dictionaries. The seal code uses the two detail functions to embed
 * entitlements in a larger document; encodeEntitlements and decodeEntitlements wrap the same pair
 * for a document of its own.
 */
#include "Platform/codesign/entitlements.h"

#include "Platform/codesign/document_fields.h"

namespace platform::codesign {

namespace {

using support::json::Node;
using support::json::NodeType;

// Bounds the recursion in readValue, so deeply nested input ends in an error and not in an
// exhausted stack.
constexpr int kMaximumDepth = 16;

// The root object counts as depth 1 and its members as 2. Fifteen arrays inside one another below
// the root reach depth 16 and pass if the innermost is empty; a value inside that one would be at
// depth 17 and throws.
EntitlementValue readValue(const Node& node, int depth) {
  if (depth > kMaximumDepth) throw detail::DocumentError("entitlements nest too deeply");
  switch (node.type()) {
    case NodeType::boolean: return EntitlementValue(node.boolValue());
    case NodeType::integer: return EntitlementValue(node.int64Value());
    case NodeType::string: return EntitlementValue(std::string(node.stringValue()));
    case NodeType::array: {
      EntitlementValue::Array array;
      node.forEachElement([&](std::size_t, const Node& element) { array.push_back(readValue(element, depth + 1)); });
      return EntitlementValue(std::move(array));
    }
    case NodeType::object: {
      EntitlementValue::Dictionary dictionary;
      node.forEachMember([&](std::string_view key, const Node& member) {
        if (!dictionary.emplace(std::string(key), readValue(member, depth + 1)).second) {
          throw detail::DocumentError("repeated entitlement key");
        }
      });
      return EntitlementValue(std::move(dictionary));
    }
    // Null and non-integer numbers end here, so each accepted value has a form writeValue can
    // write.
    default: throw detail::DocumentError("entitlement values are booleans, integers, strings, arrays or objects");
  }
}

// Each accessor is tested as a pointer, so a stored false or 0 is still written: the test asks
// which type is held, not what its value is.
void writeValue(support::json::Writer& writer, const EntitlementValue& value) {
  if (const bool* boolean = value.boolean()) {
    writer.boolean(*boolean);
  } else if (const std::int64_t* integer = value.integer()) {
    writer.int64(*integer);
  } else if (const std::string* text = value.string()) {
    writer.string(*text);
  } else if (const EntitlementValue::Array* array = value.array()) {
    writer.beginArray();
    for (const EntitlementValue& element : *array) writeValue(writer, element);
    writer.endArray();
  } else if (const EntitlementValue::Dictionary* dictionary = value.dictionary()) {
    detail::writeEntitlements(writer, *dictionary);
  }
}

}  // namespace

// True for an equal string or for an array with an equal string among its direct elements. ["a",
// "b"] matches "b", but [["b"]] does not, and the integer 1 does not match "1". Booleans and
// dictionaries match nothing.
bool entitlementMatchesText(const EntitlementValue& value, std::string_view text) {
  if (const std::string* single = value.string()) return *single == text;
  if (const EntitlementValue::Array* array = value.array()) {
    for (const EntitlementValue& element : *array) {
      const std::string* member = element.string();
      if (member != nullptr && *member == text) return true;
    }
  }
  return false;
}

namespace detail {

Entitlements readEntitlements(const Node& node) {
  // Also guards the dereference below: for an object, readValue returns a dictionary, so
  // dictionary() is not null.
  if (node.type() != NodeType::object) throw DocumentError("entitlements are not an object");
  EntitlementValue value = readValue(node, 1);
  return *value.dictionary();
}

void writeEntitlements(support::json::Writer& writer, const Entitlements& entitlements) {
  writer.beginObject();
  for (const auto& [key, value] : entitlements) {
    writer.key(key);
    writeValue(writer, value);
  }
  writer.endObject();
}

}  // namespace detail

// Adds no line feed at the end, unlike encodeSeal.
std::string encodeEntitlements(const Entitlements& entitlements) {
  std::string out;
  support::json::Writer writer(out, detail::canonicalSettings());
  detail::writeEntitlements(writer, entitlements);
  return out;
}

// Bad JSON and a refused value both give nullopt, and the reason is dropped. An empty object is a
// success with no entitlements.
std::optional<Entitlements> decodeEntitlements(std::string_view json) {
  Result<Entitlements> decoded =
      detail::decodeDocument<Entitlements>(json, CodeSignError::signatureMalformed, "entitlements",
                                           [](const Node& root) { return detail::readEntitlements(root); });
  if (!decoded) return std::nullopt;
  return std::move(decoded.value());
}

}  // namespace platform::codesign
