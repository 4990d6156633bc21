// The runner service's interface, OstrelXPCProtocol: its six methods by their selector names,
// an exported-object base class whose typed methods the service implements, and a typed proxy
// for clients. Replies keep the interface's convention: four methods answer a pair of
// optional data and optional message, `ping:` a boolean, `probeCodexRuntime:` optional data.
// Each reply callback answers its call once; later calls of the same callback are ignored.
//
//   class Bridge : public OstrelXPCProtocol { ... };      // the service's exported object
//   OstrelXPCProxy proxy(std::move(connection));           // the host application's side
//   auto pong = proxy.ping();
#pragma once

#include "Platform/xpc/connection.h"
#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/message.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::xpc {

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

// The client's typed view. Each call waits for its answer; a transport failure is the
// Result's failure, the service's own refusals are messages inside the reply.
class OstrelXPCProxy {
public:
    struct DataAnswer {
        std::optional<Bytes> data;
        std::optional<std::string> message;
    };

    explicit OstrelXPCProxy(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

    Result<DataAnswer> executeApprovedActionPlan(const Bytes& payload);
    Result<DataAnswer> executeWorkspaceMutation(const Bytes& payload);
    Result<DataAnswer> cancelWorkspaceMutation(const Bytes& payload);
    Result<DataAnswer> cancelApprovedActionPlan(const Bytes& payload);
    Result<bool> ping();
    Result<std::optional<Bytes>> probeCodexRuntime();

    Connection& connection() { return *connection_; }

private:
    Result<DataAnswer> dataCall(std::string_view method, const Bytes& payload);
    std::unique_ptr<Connection> connection_;
};

}  // namespace platform::xpc
