/*
 * Converts the envelope to JSON and back by hand, one member at a time. Required members go
 * through decodeRequired and tolerated ones through presentMember, and both end in decodeAt, so a
 * failure deep inside a member carries its full path. The reader has to take the mutation requests
 * before the cancellations, because a missing cancellation list is built from the requests just
 * decoded.
 */
#include "KivoProtocol/runner/action_plan_envelope.h"

#include <optional>
#include <string_view>

#include "Support/json/codec.h"

namespace kivo::runner {

namespace json = support::json;

namespace {

// The member under `key` when it is present and not null.
std::optional<json::Node> presentMember(const json::Node& object, std::string_view key) {
  std::optional<json::Node> member = json::findMember(object, key);
  // Null turns into absence here, so tolerated members take the same fallback for both;
  // decodeRequired calls findMember itself to keep the two apart.
  if (member && member->isNull()) return std::nullopt;
  return member;
}

template <class T>
void decodeAt(const json::Node& member, std::string_view key, T& out) {
  try {
    json::decodeValue(member, out);
  } catch (json::DecodingError& error) {
    error.prependKey(key);
    // The error was caught by reference, so the bare rethrow passes on the same object with the
    // key already prepended.
    throw;
  }
}

// A required member: missing is keyNotFound, null is valueNotFound (from the value's decoder).
template <class T>
void decodeRequired(const json::Node& object, std::string_view key, T& out) {
  const std::optional<json::Node> member = json::findMember(object, key);
  // Thrown outside decodeAt, which would put the key into the path a second time.
  if (!member) throw json::DecodingError::keyNotFound(key);
  decodeAt(*member, key, out);
}

template <class T>
void encodeMember(json::Writer& writer, std::string_view key, const T& value) {
  writer.key(json::writtenKey(writer, key));
  json::encodeValue(writer, value);
}

}  // namespace

std::vector<kivo::WorkspaceMutationCancellationRequest> derivedCancellationRequests(
    const std::vector<kivo::WorkspaceMutationRequest>& requests) {
  std::vector<kivo::WorkspaceMutationCancellationRequest> cancellations;
  cancellations.reserve(requests.size());
  for (const kivo::WorkspaceMutationRequest& request : requests) {
    cancellations.push_back(
        {.schemaVersion = 1, .requestID = request.requestID, .cancellationID = request.cancellationID});
  }
  return cancellations;
}

void toJSON(json::Writer& writer, const ExecutionAuthorizedActionPlanEnvelope& value) {
  writer.beginObject();
  encodeMember(writer, "plan", value.plan);
  encodeMember(writer, "approvalToken", value.executionAuthorizationProof);
  encodeMember(writer, "requestedAt", value.requestedAt);
  encodeMember(writer, "workspaceMutationRequests", value.workspaceMutationRequests);
  encodeMember(writer, "workspaceMutationCancellationRequests", value.workspaceMutationCancellationRequests);
  encodeMember(writer, "runnerCancellationID", value.runnerCancellationID);
  writer.endObject();
}

// Members are assigned as they decode, so a throw midway leaves `value` partly filled.
void fromJSON(const json::Node& node, ExecutionAuthorizedActionPlanEnvelope& value) {
  if (node.type() != json::NodeType::object) json::throwUnexpected(node, "Dictionary<String, Any>");

  decodeRequired(node, "plan", value.plan);

  // A proof under the current key is taken as it is, malformed or not; only its absence (or a
  // null) sends the reader to the legacy key, which is then required.
  if (const auto proof = presentMember(node, "executionAuthorizationProof")) {
    decodeAt(*proof, "executionAuthorizationProof", value.executionAuthorizationProof);
  } else {
    decodeRequired(node, "approvalToken", value.executionAuthorizationProof);
  }

  decodeRequired(node, "requestedAt", value.requestedAt);

  // Without this, a reused `value` would keep its earlier requests when the list is absent, and
  // cancellations would then be derived from them.
  value.workspaceMutationRequests.clear();
  if (const auto requests = presentMember(node, "workspaceMutationRequests")) {
    decodeAt(*requests, "workspaceMutationRequests", value.workspaceMutationRequests);
  }

  // An empty array counts as present and stays empty, even when there are requests to cancel.
  if (const auto cancellations = presentMember(node, "workspaceMutationCancellationRequests")) {
    decodeAt(*cancellations, "workspaceMutationCancellationRequests", value.workspaceMutationCancellationRequests);
  } else {
    value.workspaceMutationCancellationRequests = derivedCancellationRequests(value.workspaceMutationRequests);
  }

  if (const auto id = presentMember(node, "runnerCancellationID")) {
    decodeAt(*id, "runnerCancellationID", value.runnerCancellationID);
  } else {
    // Decoding the same JSON twice gives two different identifiers here, so the decoded envelope
    // has to be kept, not decoded again.
    value.runnerCancellationID = support::Uuid::random();
  }
}

}  // namespace kivo::runner
