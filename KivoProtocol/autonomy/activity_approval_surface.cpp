/*
 * Converts the autonomy feed records to and from JSON. Encoding goes through the shared derived
 * encoder, but activity and approval entries are decoded key by key so that a second spelling can
 * stand in for the first. The surface record needs no such fallback and uses the macro's
 * definitions.
 */
#include "KivoProtocol/autonomy/activity_approval_surface.h"

#include "Support/json/codec.h"
#include "Support/json/record_fields.h"

namespace kivo {

namespace {

using support::json::Node;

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
  support::json::decodeMember(node, "id", value.id);
  support::json::decodeMember(node, "category", value.category);
  support::json::decodeMember(node, "title", value.title);
  support::json::decodeMember(node, "detail", value.detail);
  support::json::decodeMember(node, "timestamp", value.timestamp);
  support::json::decodeMember(node, "jobId", value.jobId);
  // An empty optional opens this second read. Given "jobId":"a" and "jobID":5, the 5 is not looked
  // at and cannot fail the decode.
  if (!value.jobId) support::json::decodeMember(node, "jobID", value.jobId);
}

void toJSON(support::json::Writer& writer, const KivoAutonomyApprovalSummary& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const Node& node, KivoAutonomyApprovalSummary& value) {
  requireObject(node);
  support::json::decodeMember(node, "id", value.id);
  // The field is a plain string, so decoding "taskId" straight into it would make that spelling
  // required. The optional lets a missing or null key fall through, while a wrong type still
  // throws.
  std::optional<std::string> taskId;
  support::json::decodeMember(node, "taskId", taskId);
  if (taskId) {
    value.taskId = std::move(*taskId);
  } else {
    support::json::decodeMember(node, "taskID", value.taskId);
  }
  support::json::decodeMember(node, "title", value.title);
  support::json::decodeMember(node, "reason", value.reason);
  support::json::decodeMember(node, "expectedEffect", value.expectedEffect);
  support::json::decodeMember(node, "safeScope", value.safeScope);
  support::json::decodeMember(node, "ifDenied", value.ifDenied);
  support::json::decodeMember(node, "createdAt", value.createdAt);
  support::json::decodeMember(node, "actionID", value.actionID);
  support::json::decodeMember(node, "correlationID", value.correlationID);
}

SUPPORT_JSON_DEFINE(KivoAutonomySurfaceSummary);

}  // namespace kivo
