/*
 * Turns XPC payload bytes into calls on the broker, the registry, the executor or the probe, and
 * their results or failures into replies. Each payload method has a synchronous reply function
 * that checks the size, decodes inside an exception guard and encodes the answer. The two execute
 * methods also check the size up front, then run that function on a global queue, while the
 * cancellations, the ping and the probe answer on the calling thread. Queued work shares ownership
 * of the bridge, so a shared_ptr must own it before an execute method is called.
 */
#include "Ostrel/service/xpc_bridge.h"

#include <exception>
#include <utility>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/action_plan_envelope.h"
#include "Platform/dispatch/queue.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::runner::boundedXPCPayloadLimit;
using kivo::runner::ExecutionAuthorizedActionPlanEnvelope;
using kivo::runner::RunnerProcessCancellationRequest;

namespace {

// The encoded value, or the description of the failure to decode or encode.
template <class Work>
BridgeReply answering(Work&& work) {
  // Only exceptions derived from std::exception become replies; anything else leaves through the
  // caller.
  try {
    return work();
  } catch (const std::exception& error) {
    return BridgeReply::failure(error.what());
  }
}

template <class T>
support::Bytes encoded(const T& value) {
  return support::Bytes::fromString(support::json::encode(value));
}

// Malformed input leaves by exception, so callers decode inside answering, which turns the error's
// text into the reply.
template <class T>
T decoded(const support::Bytes& payload) {
  return support::json::decode<T>(payload.view());
}

void send(const OstrelBridge::DataReply& reply, BridgeReply answer) {
  reply(std::move(answer.data), std::move(answer.message));
}

// Answers a call from its own task. The payload is let go of before the reply is written: the
// connection counts the call's bytes until then and reads further calls only as they free room,
// so what the service holds stays within that count.
template <class Answer>
void answerInTask(platform::xpc::Bytes payload, OstrelBridge::DataReply reply, Answer answer) {
  // The closure is mutable because it moves its captured payload and the finished reply out.
  platform::dispatch::globalQueue().async(
      [payload = std::move(payload), reply = std::move(reply), answer = std::move(answer)]() mutable {
        // The exchanged payload is a temporary that dies at the end of this statement, after the
        // answer is computed and before send runs. Passing the captured payload itself would keep
        // its bytes until the closure is destroyed, after the reply.
        BridgeReply answered = answer(std::exchange(payload, {}));
        send(reply, std::move(answered));
      });
}

}  // namespace

std::string_view localizedDescription(OstrelError error) {
  switch (error) {
    case OstrelError::invalidExecutionAuthorizationProof:
      return "Runner authorization proof was invalid or expired. Retry the action.";
    case OstrelError::panicLocked:
      return "Automation is panic-locked. Reset it in System → Safety before approving actions.";
    case OstrelError::invalidWorkspaceMutationEnvelope:
      return "Runner received an invalid pre-signed workspace mutation envelope.";
    case OstrelError::cancellationRequested:
      return "Runner cancellation was durably requested; inspect the receipt before retrying.";
    case OstrelError::authorityUnavailable: return "Ostrel is transport-only; Korvane.app owns execution authority.";
    case OstrelError::unsupported: return "Runner does not support this action.";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default label
  // above, a compiler can warn when a new enumerator lacks a text.
  return "Runner does not support this action.";
}

std::string_view localizedDescription(BridgeRefusal refusal) {
  switch (refusal) {
    case BridgeRefusal::approvedPlanTooLarge: return "Approved action plan exceeds the bounded XPC payload limit.";
    case BridgeRefusal::mutationRequestTooLarge:
      return "Workspace mutation request exceeds the bounded XPC payload limit.";
    case BridgeRefusal::mutationCancellationTooLarge:
      return "Workspace mutation cancellation exceeds the bounded XPC payload limit.";
    case BridgeRefusal::planCancellationTooLarge:
      return "Runner process cancellation exceeds the bounded XPC payload limit.";
    case BridgeRefusal::unsupportedMutationSchema: return "Unsupported workspace mutation schema.";
  }
  return "Unsupported workspace mutation schema.";
}

// The broker and the registry are held by reference: they must outlive the bridge, including any
// queued task that still shares ownership of it.
OstrelBridge::OstrelBridge(std::shared_ptr<const OstrelExecutor> executor,
                           DarwinWorkspaceMutationBroker& mutationBroker,
                           WorkspaceMutationCancellationRegistry& cancellationRegistry, CodexProbe codexProbe)
    : executor_(std::move(executor)),
      mutationBroker_(mutationBroker),
      cancellationRegistry_(cancellationRegistry),
      codexProbe_(std::move(codexProbe)) {}

BridgeReply OstrelBridge::approvedActionPlanReply(const support::Bytes& payload) const {
  // The limit is inclusive: 71,303,168 bytes are decoded, 71,303,169 are refused.
  if (payload.size() > boundedXPCPayloadLimit) {
    return BridgeReply::failure(localizedDescription(BridgeRefusal::approvedPlanTooLarge));
  }
  return answering([&] {
    // Decoded only to tell a malformed envelope from a well-formed one; nothing is executed.
    (void)decoded<ExecutionAuthorizedActionPlanEnvelope>(payload);
    return BridgeReply::failure(localizedDescription(OstrelError::authorityUnavailable));
  });
}

// A request the broker rejects still comes back as data, with the outcome inside the response. A
// message without data means an oversized payload or an exception while decoding, executing or
// encoding.
BridgeReply OstrelBridge::workspaceMutationReply(const support::Bytes& payload) const {
  if (payload.size() > boundedXPCPayloadLimit) {
    return BridgeReply::failure(localizedDescription(BridgeRefusal::mutationRequestTooLarge));
  }
  return answering([&] {
    const auto request = decoded<kivo::WorkspaceMutationRequest>(payload);
    return BridgeReply::success(encoded(mutationBroker_.execute(request)));
  });
}

BridgeReply OstrelBridge::workspaceMutationCancellationReply(const support::Bytes& payload) const {
  if (payload.size() > boundedXPCPayloadLimit) {
    return BridgeReply::failure(localizedDescription(BridgeRefusal::mutationCancellationTooLarge));
  }
  return answering([&] {
    const auto request = decoded<kivo::WorkspaceMutationCancellationRequest>(payload);
    // Tested before the registry is touched, so a version 2 request is refused without being
    // recorded.
    if (request.schemaVersion != 1) {
      return BridgeReply::failure(localizedDescription(BridgeRefusal::unsupportedMutationSchema));
    }
    cancellationRegistry_.cancel(request.requestID, request.cancellationID);
    // Accepted whatever the registry knew of the request: running, finished or not yet seen.
    const kivo::WorkspaceMutationCancellationResponse response{
        .schemaVersion = 1, .requestID = request.requestID, .cancellationID = request.cancellationID, .accepted = true};
    return BridgeReply::success(encoded(response));
  });
}

// A plan with no journal also gives a success reply; its receipt then says notFound.
BridgeReply OstrelBridge::planCancellationReply(const support::Bytes& payload) const {
  if (payload.size() > boundedXPCPayloadLimit) {
    return BridgeReply::failure(localizedDescription(BridgeRefusal::planCancellationTooLarge));
  }
  return answering([&] {
    const auto request = decoded<RunnerProcessCancellationRequest>(payload);
    return BridgeReply::success(encoded(executor_->cancel(request)));
  });
}

// Absence and failure look alike to the caller: an empty probe result and a std::exception both
// give nullopt, with no text. An empty codexProbe_ would end the same way, since calling it throws
// std::bad_function_call.
std::optional<support::Bytes> OstrelBridge::codexProbeReply() const {
  try {
    const std::optional<CodexRuntimeProbeResponse> probed = codexProbe_();
    if (!probed) return std::nullopt;
    return encoded(*probed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void OstrelBridge::executeApprovedActionPlan(platform::xpc::Bytes payload, DataReply reply) {
  // Repeats the check of approvedActionPlanReply so that an oversized payload is dropped and
  // refused at once instead of waiting in a queued task.
  if (payload.size() > boundedXPCPayloadLimit) {
    (void)std::exchange(payload, {});
    return send(reply, BridgeReply::failure(localizedDescription(BridgeRefusal::approvedPlanTooLarge)));
  }
  // The captured self keeps the bridge alive until the task has run, even if the connection lets
  // go of it first.
  answerInTask(std::move(payload), std::move(reply), [self = shared_from_this()](const platform::xpc::Bytes& bytes) {
    return self->approvedActionPlanReply(bytes);
  });
}

void OstrelBridge::executeWorkspaceMutation(platform::xpc::Bytes payload, DataReply reply) {
  // The payload is released before the refusal is sent, the same order answerInTask keeps.
  if (payload.size() > boundedXPCPayloadLimit) {
    (void)std::exchange(payload, {});
    return send(reply, BridgeReply::failure(localizedDescription(BridgeRefusal::mutationRequestTooLarge)));
  }
  answerInTask(std::move(payload), std::move(reply), [self = shared_from_this()](const platform::xpc::Bytes& bytes) {
    return self->workspaceMutationReply(bytes);
  });
}

void OstrelBridge::cancelWorkspaceMutation(platform::xpc::Bytes payload, DataReply reply) {
  // Runs on the calling queue, so a cancellation does not wait for a place among the execute tasks
  // on the global queue.
  send(reply, workspaceMutationCancellationReply(payload));
}

void OstrelBridge::cancelApprovedActionPlan(platform::xpc::Bytes payload, DataReply reply) {
  send(reply, planCancellationReply(payload));
}

void OstrelBridge::ping(BoolReply reply) { reply(true); }

void OstrelBridge::probeCodexRuntime(OptionalDataReply reply) { reply(codexProbeReply()); }

}  // namespace ostrel
