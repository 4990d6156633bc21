/*
 * Joins the runner service's typed methods to calls named by selector, in both directions. On the
 * service side handleCall picks the virtual method by selector and hands it a callback that turns
 * the answer into a Reply; on the client side OstrelXPCProxy sends the selector and unpacks the
 * Reply. Both sides and the interface description use the same name constants, so a selector is
 * spelt in one place. The requirement text that ties clients to a team, an identifier and an app
 * group is built here too.
 */
#include "KivoProtocol/runner/runner_service.h"

#include <mutex>

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "Platform/codesign/requirement.h"

namespace kivo::runner {

namespace codesign = platform::codesign;
using platform::xpc::Reply;
using platform::xpc::ReplyKind;

namespace {

// Lets copies of one reply callback share the single ReplySender, from any thread.
class SharedReply {
 public:
  explicit SharedReply(ReplySender sender) : sender_(std::move(sender)) {}
  void send(Reply reply) {
    std::lock_guard lock(mutex_);
    // No answered flag is kept here: a second answer reaches the sender too, one at a time under
    // the lock.
    sender_.send(std::move(reply));
  }

 private:
  std::mutex mutex_;
  ReplySender sender_;
};

}  // namespace

const InterfaceDescription& ostrelXPCInterface() {
  // Built once, on the first call, and alive until the program ends, so the returned reference
  // stays valid. The flag marks the four methods that take a payload; for the other two the proxy
  // passes nullptr.
  static const InterfaceDescription interface {
    "OstrelXPCProtocol",
        {
            {std::string(kExecuteApprovedActionPlan), true, ReplyKind::dataOrMessage},
            {std::string(kExecuteWorkspaceMutation), true, ReplyKind::dataOrMessage},
            {std::string(kCancelWorkspaceMutation), true, ReplyKind::dataOrMessage},
            {std::string(kCancelApprovedActionPlan), true, ReplyKind::dataOrMessage},
            {std::string(kPing), false, ReplyKind::boolean},
            {std::string(kProbeCodexRuntime), false, ReplyKind::optionalData},
        },
  };
  return interface;
}

std::optional<std::string> ostrelClientRequirement(const std::optional<std::string>& ownTeamIdentifier,
                                                   const std::set<std::string>& allowedClientIdentifiers) {
  // An empty identifier set gives no requirement either, since the loop below would leave an empty
  // pair of parentheses.
  if (!ownTeamIdentifier || ownTeamIdentifier->empty() || allowedClientIdentifiers.empty()) return std::nullopt;
  std::string text = "anchor apple generic";
  text += " and certificate leaf[subject.OU] = " + codesign::quoteRequirementString(*ownTeamIdentifier);
  // The parentheses matter: in the requirement language `and` binds tighter than `or`, so without
  // them a second identifier could match without the team check. The set {"com.b", "com.a"} gives
  // (identifier "com.a" or identifier "com.b").
  text += " and (";
  bool first = true;
  for (const std::string& identifier : allowedClientIdentifiers) {  // std::set: ascending text order
    if (!first) text += " or ";
    first = false;
    text += "identifier " + codesign::quoteRequirementString(identifier);
  }
  text += ") and entitlement[\"com.apple.security.application-groups\"] = " +
          codesign::quoteRequirementString(kivo::kAppGroupIdentifier);
  return text;
}

const std::set<std::string>& ostrelAllowedClientIdentifiers() {
  static const std::set<std::string> identifiers{"com.velmora.korvane"};
  return identifiers;
}

void OstrelXPCProtocol::handleCall(IncomingCall call, ReplySender reply) {
  // std::function needs copyable callbacks, so the sender is shared. When the last copy of a
  // callback goes away unanswered, the sender goes with it, and the client sees replyDropped.
  auto shared = std::make_shared<SharedReply>(std::move(reply));
  // A reference into `call` that stays valid, because below only the payload is moved out.
  const std::string& method = call.method;
  if (method == kPing) return ping([shared](bool value) { shared->send(Reply::boolean(value)); });
  if (method == kProbeCodexRuntime) {
    return probeCodexRuntime(
        [shared](std::optional<Bytes> data) { shared->send(Reply::optionalData(std::move(data))); });
  }
  DataReply dataReply = [shared](std::optional<Bytes> data, std::optional<std::string> message) {
    shared->send(Reply::dataOrMessage(std::move(data), std::move(message)));
  };
  // A call without a payload becomes empty Bytes, so the service method cannot tell a missing
  // payload from an empty one.
  Bytes payload = call.payload ? std::move(*call.payload) : Bytes{};
  if (method == kExecuteApprovedActionPlan) return executeApprovedActionPlan(std::move(payload), std::move(dataReply));
  if (method == kExecuteWorkspaceMutation) return executeWorkspaceMutation(std::move(payload), std::move(dataReply));
  if (method == kCancelWorkspaceMutation) return cancelWorkspaceMutation(std::move(payload), std::move(dataReply));
  if (method == kCancelApprovedActionPlan) return cancelApprovedActionPlan(std::move(payload), std::move(dataReply));
  // Not reached when the connection exports ostrelXPCInterface(); the dropped sender answers.
}

Result<OstrelXPCProxy::DataAnswer> OstrelXPCProxy::dataCall(std::string_view method, const Bytes& payload,
                                                            Timeout timeout) {
  Result<Reply> reply = connection_->sendSync(method, &payload, timeout);
  if (!reply) return reply.failure();
  return DataAnswer{std::move(reply->data), std::move(reply->message)};
}

Result<OstrelXPCProxy::DataAnswer> OstrelXPCProxy::executeApprovedActionPlan(const Bytes& payload, Timeout timeout) {
  return dataCall(kExecuteApprovedActionPlan, payload, timeout);
}
Result<OstrelXPCProxy::DataAnswer> OstrelXPCProxy::executeWorkspaceMutation(const Bytes& payload, Timeout timeout) {
  return dataCall(kExecuteWorkspaceMutation, payload, timeout);
}
Result<OstrelXPCProxy::DataAnswer> OstrelXPCProxy::cancelWorkspaceMutation(const Bytes& payload, Timeout timeout) {
  return dataCall(kCancelWorkspaceMutation, payload, timeout);
}
Result<OstrelXPCProxy::DataAnswer> OstrelXPCProxy::cancelApprovedActionPlan(const Bytes& payload, Timeout timeout) {
  return dataCall(kCancelApprovedActionPlan, payload, timeout);
}

Result<bool> OstrelXPCProxy::ping(Timeout timeout) {
  Result<Reply> reply = connection_->sendSync(kPing, nullptr, timeout);
  if (!reply) return reply.failure();
  return reply->value;
}

Result<std::optional<Bytes>> OstrelXPCProxy::probeCodexRuntime(Timeout timeout) {
  Result<Reply> reply = connection_->sendSync(kProbeCodexRuntime, nullptr, timeout);
  if (!reply) return reply.failure();
  // Two levels of absence: a failed Result means the call got no reply, a successful one holding
  // nullopt means the service replied without data.
  return std::move(reply->data);
}

}  // namespace kivo::runner
