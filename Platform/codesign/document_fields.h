// Internal to platform::codesign: strict reading and canonical writing of the signature
// documents (certificates, seals, signatures, anchors, Info.json). Reading refuses unknown
// keys, repeated keys, nulls and mistyped or oversized values, because a document that two
// readers could understand differently has no place in a trust decision. Writing is compact
// with keys sorted and "/" bare, so the same record always gives the same bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/codesign/codesign_error.h"
#include "Support/base64/base64.h"
#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace platform::codesign::detail {

// Thrown by the readers below; decodeDocument turns it into a Failure.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TextMap = std::map<std::string, std::string, std::less<>>;

// Settings of every document this layer writes.
support::json::EncoderSettings canonicalSettings();

// Requires an object whose keys are all in `allowed`, each at most once.
void requireKeys(const support::json::Node& object, std::string_view what,
                 std::initializer_list<std::string_view> allowed);

support::json::Node requiredMember(const support::json::Node& object, std::string_view key);
std::string requiredText(const support::json::Node& object, std::string_view key, std::size_t maximumBytes);
bool requiredBoolean(const support::json::Node& object, std::string_view key);
std::int64_t requiredInteger(const support::json::Node& object, std::string_view key);
support::Bytes requiredBase64(const support::json::Node& object, std::string_view key, std::size_t exactBytes);
// An object of texts; `validKey` decides which keys may appear.
TextMap requiredTextMap(const support::json::Node& object, std::string_view key, bool (*validKey)(std::string_view),
                        std::size_t maximumEntries, std::size_t maximumValueBytes);
TextMap textMapOf(const support::json::Node& node, std::string_view what, bool (*validKey)(std::string_view),
                  std::size_t maximumEntries, std::size_t maximumValueBytes);

void writeTextMap(support::json::Writer& writer, const TextMap& map);

// Parses `json` and runs `read(root)`; any parse or shape error becomes `error` with the
// reason as detail.
template <class T, class Read>
Result<T> decodeDocument(std::string_view json, CodeSignError error, std::string_view what, Read&& read);

void parseDocument(std::string_view json, void* self, void (*fn)(void*, const support::json::Node&));

template <class T, class Read>
Result<T> decodeDocument(std::string_view json, CodeSignError error, std::string_view what, Read&& read) {
  std::optional<T> value;
  std::string reason;
  struct Frame {
    Read& read;
    std::optional<T>& value;
  } frame{read, value};
  try {
    parseDocument(json, &frame, [](void* self, const support::json::Node& root) {
      auto* f = static_cast<Frame*>(self);
      f->value.emplace(f->read(root));
    });
  } catch (const DocumentError& e) {
    reason = e.what();
  } catch (const std::exception&) {
    reason = "not valid JSON";
  }
  if (!value) return Failure{error, std::string(what) + ": " + reason};
  return std::move(*value);
}

}  // namespace platform::codesign::detail
