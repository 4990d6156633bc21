#include "KivoProtocol/autonomy/activity_approval_surface.h"

#include "Support/json/codec.h"

namespace kivo {

namespace {

using support::json::Node;

// Reads one key into `member` by the plain rules: a non-optional member is required (missing:
// keyNotFound, null: valueNotFound), an optional one absent when missing or null.
template <class M>
void readKey(const Node& object, std::string_view key, M& member) {
  const std::optional<Node> slot = support::json::findMember(object, key);
  support::json::detail::decodeField(slot ? *slot : Node(), slot.has_value(), member, key, false,
                                     support::json::ReadingRules{});
}

void requireObject(const Node& node) {
  if (node.type() != support::json::NodeType::object) {
    support::json::throwUnexpected(node, "Dictionary<String, Any>");
  }
}

}  // namespace

void toJSON(support::json::Writer& writer, const KivoAutonomyActivitySummary& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const Node& node, KivoAutonomyActivitySummary& value) {
  requireObject(node);
  readKey(node, "id", value.id);
  readKey(node, "category", value.category);
  readKey(node, "title", value.title);
  readKey(node, "detail", value.detail);
  readKey(node, "timestamp", value.timestamp);
  readKey(node, "jobId", value.jobId);
  if (!value.jobId) readKey(node, "jobID", value.jobId);
}

void toJSON(support::json::Writer& writer, const KivoAutonomyApprovalSummary& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const Node& node, KivoAutonomyApprovalSummary& value) {
  requireObject(node);
  readKey(node, "id", value.id);
  std::optional<std::string> taskId;
  readKey(node, "taskId", taskId);
  if (taskId) {
    value.taskId = std::move(*taskId);
  } else {
    readKey(node, "taskID", value.taskId);
  }
  readKey(node, "title", value.title);
  readKey(node, "reason", value.reason);
  readKey(node, "expectedEffect", value.expectedEffect);
  readKey(node, "safeScope", value.safeScope);
  readKey(node, "ifDenied", value.ifDenied);
  readKey(node, "createdAt", value.createdAt);
  readKey(node, "actionID", value.actionID);
  readKey(node, "correlationID", value.correlationID);
}

SUPPORT_JSON_DEFINE(KivoAutonomySurfaceSummary);

}  // namespace kivo
