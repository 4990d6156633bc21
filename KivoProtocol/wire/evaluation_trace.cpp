/*
 * Reads and writes the attributes of a trace span through one table that pairs each dotted JSON
 * key with a pointer to its member. Writer and reader both walk that table, so the two directions
 * cannot disagree about a key. The event around them has no hand-written codec and relies on the
 * macro at the end.
 */
#include "KivoProtocol/wire/evaluation_trace.h"

#include <string_view>
#include <tuple>

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {
namespace {

using Attributes = KivoEvaluationTraceAttributes;

// M is the member's whole type, such as std::optional<std::string>. Entries therefore differ in
// type, which is why the table is a tuple and not an array.
template <class M>
struct AttributeKey {
  std::string_view key;
  M Attributes::*member;
};
template <class M>
AttributeKey(std::string_view, M Attributes::*) -> AttributeKey<M>;

// The one list of attribute keys, in field order.
const auto attributeKeys = std::make_tuple(
    AttributeKey{"korvane.task_id", &Attributes::taskID}, AttributeKey{"korvane.run_id", &Attributes::runID},
    AttributeKey{"korvane.receipt_id", &Attributes::receiptID}, AttributeKey{"korvane.category", &Attributes::category},
    AttributeKey{"korvane.route", &Attributes::route}, AttributeKey{"korvane.model", &Attributes::model},
    AttributeKey{"korvane.tool_class", &Attributes::toolClass},
    AttributeKey{"korvane.approval_state", &Attributes::approvalState},
    AttributeKey{"korvane.verification_state", &Attributes::verificationState},
    AttributeKey{"korvane.retry_count", &Attributes::retryCount},
    AttributeKey{"korvane.duration_ms", &Attributes::durationMS},
    AttributeKey{"korvane.latency_ms", &Attributes::latencyMS}, AttributeKey{"korvane.tokens", &Attributes::tokens},
    AttributeKey{"korvane.cpu_ms", &Attributes::cpuMS}, AttributeKey{"korvane.memory_bytes", &Attributes::memoryBytes},
    AttributeKey{"korvane.wakeups", &Attributes::wakeups}, AttributeKey{"korvane.outcome", &Attributes::outcome},
    AttributeKey{"korvane.status", &Attributes::status},
    AttributeKey{"korvane.error_category", &Attributes::errorCategory});

// Compares counts only: a described field without an entry stops the build, but the key texts and
// their order have to be checked by hand.
static_assert(
    std::tuple_size_v<std::remove_const_t<decltype(attributeKeys)>> ==
        boost::mp11::mp_size<boost::describe::describe_members<Attributes, boost::describe::mod_public>>::value,
    "one dotted key per attribute");

}  // namespace

void toJSON(support::json::Writer& writer, const KivoEvaluationTraceAttributes& value) {
  writer.beginObject();
  // The comma fold runs from left to right, so keys are handed to the writer in table order.
  std::apply(
      [&](const auto&... field) {
        auto write = [&](const auto& f) {
          // Tests the optional, not the value in it: a count of 0 or an empty text is present and
          // gets written.
          if (const auto& present = value.*(f.member)) {
            writer.key(f.key);
            support::json::encodeValue(writer, *present);
          }
        };
        (write(field), ...);
      },
      attributeKeys);
  writer.endObject();
}

void fromJSON(const support::json::Node& node, KivoEvaluationTraceAttributes& value) {
  if (node.type() != support::json::NodeType::object) {
    support::json::throwUnexpected(node, "Dictionary<String, Any>");
  }
  std::apply(
      [&](const auto&... field) {
        auto read = [&](const auto& f) {
          const std::optional<support::json::Node> member = node.member(f.key);
          auto& slot = value.*(f.member);
          if (!member || member->isNull()) {
            // Clears what the object held before, so decoding into a used one leaves no stale
            // attribute.
            slot.reset();
            return;
          }
          try {
            // emplace() engages the slot with a default value and decodes into it. If that throws,
            // the slot stays engaged and earlier attributes keep their new values, so the object
            // is only meaningful after a normal return.
            support::json::decodeValue(*member, slot.emplace());
          } catch (support::json::DecodingError& error) {
            // Puts the dotted key in front of the error's path; a bad token count inside an event
            // ends up as "attributes.korvane.tokens".
            error.prependKey(f.key);
            throw;
          }
        };
        (read(field), ...);
      },
      attributeKeys);
}

bool operator==(const KivoEvaluationTraceAttributes& a, const KivoEvaluationTraceAttributes& b) {
  return support::json::canonicalEqual(a, b);
}

bool operator==(const KivoEvaluationTraceEvent& a, const KivoEvaluationTraceEvent& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoEvaluationTraceEvent);

}  // namespace kivo
