// The runner service's interface, OstrelXPCProtocol: its service identifier and payload limit,
// its six methods by their selector names, an exported-object base class whose typed methods the
// service implements, and a typed proxy for clients. Replies keep the interface's convention: four methods answer a
// pair of optional data and optional message, `ping:` a boolean, `probeCodexRuntime:` optional data. Each reply
// callback answers its call once; later calls of the same callback are ignored.
//
//   class Bridge : public OstrelXPCProtocol { ... };      // the service's exported object
//   OstrelXPCProxy proxy(std::move(connection));           // the host application's side
//   auto pong = proxy.ping();
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/xpc/connection.h"
#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/message.h"

namespace kivo::runner {

using platform::xpc::Bytes;
using platform::xpc::Connection;
using platform::xpc::ExportedObject;
using platform::xpc::IncomingCall;
using platform::xpc::InterfaceDescription;
using platform::xpc::ReplySender;
using platform::xpc::Result;

// The name the service is reached by (its socket in the runtime directory).
inline constexpr std::string_view kOstrelServiceIdentifier = "com.velmora.korvane.ostrel";

// Larger payloads are refused unread (68 MiB).
inline constexpr std::size_t boundedXPCPayloadLimit = 71'303'168;

inline constexpr std::string_view kExecuteApprovedActionPlan = "executeApprovedActionPlan:withReply:";
inline constexpr std::string_view kExecuteWorkspaceMutation = "executeWorkspaceMutation:withReply:";
inline constexpr std::string_view kCancelWorkspaceMutation = "cancelWorkspaceMutation:withReply:";
inline constexpr std::string_view kCancelApprovedActionPlan = "cancelApprovedActionPlan:withReply:";
inline constexpr std::string_view kPing = "ping:";
inline constexpr std::string_view kProbeCodexRuntime = "probeCodexRuntime:";

// The interface in declaration order.
const InterfaceDescription& ostrelXPCInterface();

// The requirement the service sets on its listener: "anchor apple generic", the leaf
// organisational unit of the service's own team, the allowed client identifiers sorted and
// joined by " or " in parentheses, and the app-group entitlement. Without the service's own
// team there is nothing to tie clients to, and the answer is nothing: the service then
// accepts no connection at all.
std::optional<std::string> ostrelClientRequirement(const std::optional<std::string>& ownTeamIdentifier,
                                                   const std::set<std::string>& allowedClientIdentifiers);

// The bundle identifiers the service accepts as clients: the host application's.
const std::set<std::string>& ostrelAllowedClientIdentifiers();

class OstrelXPCProtocol : public ExportedObject {
 public:
  using DataReply = std::function<void(std::optional<Bytes> data, std::optional<std::string> message)>;
  using BoolReply = std::function<void(bool value)>;
  using OptionalDataReply = std::function<void(std::optional<Bytes> data)>;

  virtual void executeApprovedActionPlan(Bytes payload, DataReply reply) = 0;
  virtual void executeWorkspaceMutation(Bytes payload, DataReply reply) = 0;
  virtual void cancelWorkspaceMutation(Bytes payload, DataReply reply) = 0;
  virtual void cancelApprovedActionPlan(Bytes payload, DataReply reply) = 0;
  virtual void ping(BoolReply reply) = 0;
  virtual void probeCodexRuntime(OptionalDataReply reply) = 0;

  void handleCall(IncomingCall call, ReplySender reply) final;
};

// The client's typed view. Each call waits for its answer, at most `timeout`; a transport failure
// (timedOut among them) is the Result's failure, the service's own refusals are messages inside
// the reply.
class OstrelXPCProxy {
 public:
  using Timeout = std::chrono::steady_clock::duration;
  static constexpr Timeout kNoTimeout = std::chrono::hours(24 * 365);

  struct DataAnswer {
    std::optional<Bytes> data;
    std::optional<std::string> message;
  };

  explicit OstrelXPCProxy(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  Result<DataAnswer> executeApprovedActionPlan(const Bytes& payload, Timeout timeout = kNoTimeout);
  Result<DataAnswer> executeWorkspaceMutation(const Bytes& payload, Timeout timeout = kNoTimeout);
  Result<DataAnswer> cancelWorkspaceMutation(const Bytes& payload, Timeout timeout = kNoTimeout);
  Result<DataAnswer> cancelApprovedActionPlan(const Bytes& payload, Timeout timeout = kNoTimeout);
  Result<bool> ping(Timeout timeout = kNoTimeout);
  Result<std::optional<Bytes>> probeCodexRuntime(Timeout timeout = kNoTimeout);

  Connection& connection() { return *connection_; }

 private:
  Result<DataAnswer> dataCall(std::string_view method, const Bytes& payload, Timeout timeout);
  std::unique_ptr<Connection> connection_;
};

}  // namespace kivo::runner
