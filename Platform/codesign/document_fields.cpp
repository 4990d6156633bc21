/*
 * Supplies the field checks and output settings that the document readers and writers share. A
 * reader first calls requireKeys to bar surplus keys, then fetches each field through a
 * required... function, which adds the checks for presence, type and size. All of them report
 * trouble by throwing DocumentError, so they are meant to run inside decodeDocument, which enters
 * through parseDocument and turns the exception into a Failure.
 */
#include "Platform/codesign/document_fields.h"

#include <set>

namespace platform::codesign::detail {

using support::json::Node;
using support::json::NodeType;

namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

// Seals are signed as bytes, so a change here alters what newly written documents look like and
// what gets signed.
support::json::EncoderSettings canonicalSettings() {
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  settings.escapeSlash = false;
  return settings;
}

// Says nothing about missing keys: an empty object passes. This is what lets callers list optional
// keys in `allowed`.
void requireKeys(const Node& object, std::string_view what, std::initializer_list<std::string_view> allowed) {
  if (object.type() != NodeType::object) throw DocumentError(std::string(what) + " is not an object");
  std::set<std::string, std::less<>> seen;
  object.forEachMember([&](std::string_view key, const Node&) {
    bool known = false;
    for (std::string_view name : allowed) known = known || name == key;
    if (!known) throw DocumentError("unknown key " + quoted(key) + " in " + std::string(what));
    if (!seen.emplace(key).second) throw DocumentError("repeated key " + quoted(key) + " in " + std::string(what));
  });
}

// Null is refused apart from absence, so a key cannot be present and yet count as unset.
Node requiredMember(const Node& object, std::string_view key) {
  std::optional<Node> member = object.member(key);
  if (!member) throw DocumentError("missing key " + quoted(key));
  if (member->isNull()) throw DocumentError("null value for " + quoted(key));
  return *member;
}

// The limit is in bytes and inclusive. An empty string passes, so callers that need content check
// for it themselves.
std::string requiredText(const Node& object, std::string_view key, std::size_t maximumBytes) {
  Node member = requiredMember(object, key);
  if (member.type() != NodeType::string) throw DocumentError(quoted(key) + " is not a string");
  std::string_view value = member.stringValue();
  if (value.size() > maximumBytes) throw DocumentError(quoted(key) + " is too long");
  return std::string(value);
}

bool requiredBoolean(const Node& object, std::string_view key) {
  Node member = requiredMember(object, key);
  if (member.type() != NodeType::boolean) throw DocumentError(quoted(key) + " is not a boolean");
  return member.boolValue();
}

std::int64_t requiredInteger(const Node& object, std::string_view key) {
  Node member = requiredMember(object, key);
  if (member.type() != NodeType::integer) throw DocumentError(quoted(key) + " is not an integer");
  return member.int64Value();
}

support::Bytes requiredBase64(const Node& object, std::string_view key, std::size_t exactBytes) {
  // A cheap upper bound applied before decoding, roomy enough for padded base64. For 64 bytes the
  // padded text has 88 characters and the limit is 132; the exact length is checked after
  // decoding.
  std::string text = requiredText(object, key, exactBytes * 2 + 4);
  std::optional<support::Bytes> bytes = support::base64Decode(text);
  if (!bytes || bytes->size() != exactBytes) throw DocumentError(quoted(key) + " is not base64 of the right length");
  return std::move(*bytes);
}

// `validKey` is called for every entry and must not be null. An empty object gives an empty map.
// `what` only labels the error messages.
TextMap textMapOf(const Node& node, std::string_view what, bool (*validKey)(std::string_view),
                  std::size_t maximumEntries, std::size_t maximumValueBytes) {
  if (node.type() != NodeType::object) throw DocumentError(std::string(what) + " is not an object");
  if (node.size() > maximumEntries) throw DocumentError(std::string(what) + " has too many entries");
  TextMap map;
  node.forEachMember([&](std::string_view key, const Node& value) {
    if (!validKey(key)) throw DocumentError("invalid key " + quoted(key) + " in " + std::string(what));
    if (value.type() != NodeType::string)
      throw DocumentError(quoted(key) + " in " + std::string(what) + " is not a string");
    if (value.stringValue().size() > maximumValueBytes) throw DocumentError(quoted(key) + " is too long");
    // The map alone would drop a second value silently, so the emplace result is checked.
    if (!map.emplace(std::string(key), std::string(value.stringValue())).second) {
      throw DocumentError("repeated key " + quoted(key) + " in " + std::string(what));
    }
  });
  return map;
}

TextMap requiredTextMap(const Node& object, std::string_view key, bool (*validKey)(std::string_view),
                        std::size_t maximumEntries, std::size_t maximumValueBytes) {
  return textMapOf(requiredMember(object, key), key, validKey, maximumEntries, maximumValueBytes);
}

// TextMap iterates in byte order of its keys, so the output is sorted without further work.
void writeTextMap(support::json::Writer& writer, const TextMap& map) {
  writer.beginObject();
  for (const auto& [key, value] : map) {
    writer.key(key);
    writer.string(value);
  }
  writer.endObject();
}

// Takes a plain function pointer and an opaque `self`, so the template decodeDocument can pass its
// frame through a function that is not a template. `fn` runs during the parse call, and
// decodeDocument builds its value there instead of keeping the node.
void parseDocument(std::string_view json, void* self, void (*fn)(void*, const Node&)) {
  support::json::withParsedDocument(json, support::json::DecoderSettings{}, [&](const Node& root) { fn(self, root); });
}

}  // namespace platform::codesign::detail
