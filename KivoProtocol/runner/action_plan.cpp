/*
 * Defines how the parts of an action plan are written to JSON, read back and hashed. The small
 * wrapper types become bare values, and a step is stored as a tagged union, so a plan holds no
 * extra object level for them. The hashes serve unordered containers and must agree with each
 * type's equality.
 */
#include "KivoProtocol/runner/action_plan.h"

#include <functional>
#include <string_view>

#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace kivo::runner {

namespace json = support::json;

void toJSON(json::Writer& writer, const ActionURL& value) { writer.string(value.absoluteString); }

void fromJSON(const json::Node& node, ActionURL& value) {
  const std::string_view text = json::decodeStringView(node);
  // Just the empty string is refused; other text is kept as it stands, without being parsed as a
  // URL.
  if (text.empty()) throw json::DecodingError::dataCorrupted("Invalid URL string.");
  value.absoluteString.assign(text);
}

void toJSON(json::Writer& writer, const CapabilityID& value) { writer.string(value.rawValue); }

void fromJSON(const json::Node& node, CapabilityID& value) { value.rawValue.assign(json::decodeStringView(node)); }

// The tags are part of the stored format: renaming one makes existing plans with that step
// unreadable, failing with the message below.
constexpr auto jsonUnion(const AnyActionStep::Step*) {
  return json::unionTable("AnyActionStep", "kind",
                          {{"open_application", "payload"},
                           {"reveal_in_finder", "payload"},
                           {"read_file", "payload"},
                           {"write_file", "payload"},
                           {"move_file", "payload"},
                           {"delete_file", "payload"},
                           {"run_shortcut", "payload"},
                           {"run_terminal_command", "payload"},
                           {"execute_registered_tool", "payload"}},
                          {.unknownCaseMessage = "Unsupported action step kind: "});
}

void toJSON(json::Writer& writer, const AnyActionStep& value) { json::encodeValue(writer, value.step); }

// Reads the step from the same node, as the wrapper adds no key of its own.
void fromJSON(const json::Node& node, AnyActionStep& value) { json::decodeValue(node, value.step); }

SUPPORT_JSON_DEFINE(ResourceRef);
SUPPORT_JSON_DEFINE(PreflightCheck);
SUPPORT_JSON_DEFINE(ActionPlan);

}  // namespace kivo::runner

// Equal ids must hash alike, so a field that joins the comparison may be left out here, but one
// that equality ignores must not be added.
std::size_t std::hash<kivo::runner::CapabilityID>::operator()(const kivo::runner::CapabilityID& id) const noexcept {
  return std::hash<std::string>{}(id.rawValue);
}

std::size_t std::hash<kivo::runner::ResourceRef>::operator()(const kivo::runner::ResourceRef& ref) const noexcept {
  return support::json::hashValue(ref);  // the kind's position, then the text
}

std::size_t std::hash<kivo::runner::PreflightCheck>::operator()(
    const kivo::runner::PreflightCheck& check) const noexcept {
  return support::json::hashValue(check);
}
