// The object every accepted connection exports: the six methods of OstrelXPCProtocol, the whole
// contract between the host application and the runner service. Each payload method checks the
// payload's size before anything is parsed (at most 71,303,168 bytes), decodes with the plain
// coder (keys as declared, dates as seconds since 2001), hands the work to its owner (the mutation
// broker, its cancellation registry, the executor or the `codex` probe) and answers exactly once:
// the encoded result and no text, or no data and a text. No failure is a transport failure.
// Plan execution is always refused: the host application keeps that authority.
//
// The reply functions are the methods without the transport, for callers and tests that hold
// the payload bytes:
//   BridgeReply answer = bridge->planCancellationReply(payload);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/runner_service.h"
#include "Ostrel/service/cancellation_registry.h"
#include "Ostrel/service/codex_probe.h"
#include "Ostrel/service/mutation_broker.h"
#include "Ostrel/service/plan_cancellation.h"
#include "Support/base64/base64.h"

namespace ostrel {

using kivo::runner::OstrelXPCProtocol;

// The service's errors as the host application knows them; the bridge itself raises only
// `authorityUnavailable`.
enum class OstrelError {
  invalidExecutionAuthorizationProof,
  panicLocked,
  invalidWorkspaceMutationEnvelope,
  cancellationRequested,
  authorityUnavailable,
  unsupported,
};
std::string_view localizedDescription(OstrelError error);

// The bridge's own refusals; `unsupportedMutationSchema` is code 61 of the domain "Ostrel".
enum class BridgeRefusal {
  approvedPlanTooLarge,
  mutationRequestTooLarge,
  mutationCancellationTooLarge,
  planCancellationTooLarge,
  unsupportedMutationSchema,
};
std::string_view localizedDescription(BridgeRefusal refusal);
inline constexpr std::string_view kOstrelErrorDomain = "Ostrel";
inline constexpr int kUnsupportedMutationSchemaCode = 61;

// A reply of the four payload methods: exactly one side is set.
struct BridgeReply {
  std::optional<support::Bytes> data;
  std::optional<std::string> message;

  static BridgeReply success(support::Bytes data) { return {std::move(data), std::nullopt}; }
  static BridgeReply failure(std::string_view message) { return {std::nullopt, std::string(message)}; }
  friend bool operator==(const BridgeReply&, const BridgeReply&) = default;
};

class OstrelBridge : public OstrelXPCProtocol, public std::enable_shared_from_this<OstrelBridge> {
 public:
  using CodexProbe = std::function<std::optional<CodexRuntimeProbeResponse>()>;

  OstrelBridge(
      std::shared_ptr<const OstrelExecutor> executor, DarwinWorkspaceMutationBroker& mutationBroker,
      WorkspaceMutationCancellationRegistry& cancellationRegistry,
      CodexProbe codexProbe = [] { return probeCodexInstallation(); });

  const std::shared_ptr<const OstrelExecutor>& executor() const { return executor_; }
  DarwinWorkspaceMutationBroker& mutationBroker() const { return mutationBroker_; }
  WorkspaceMutationCancellationRegistry& cancellationRegistry() const { return cancellationRegistry_; }

  // The methods without the transport.
  BridgeReply approvedActionPlanReply(const support::Bytes& payload) const;
  BridgeReply workspaceMutationReply(const support::Bytes& payload) const;
  BridgeReply workspaceMutationCancellationReply(const support::Bytes& payload) const;
  BridgeReply planCancellationReply(const support::Bytes& payload) const;
  std::optional<support::Bytes> codexProbeReply() const;

  // OstrelXPCProtocol. The two execute methods answer from a task on the shared pool (a size
  // refusal at once); the others answer on the calling queue before they return.
  void executeApprovedActionPlan(platform::xpc::Bytes payload, DataReply reply) override;
  void executeWorkspaceMutation(platform::xpc::Bytes payload, DataReply reply) override;
  void cancelWorkspaceMutation(platform::xpc::Bytes payload, DataReply reply) override;
  void cancelApprovedActionPlan(platform::xpc::Bytes payload, DataReply reply) override;
  void ping(BoolReply reply) override;
  void probeCodexRuntime(OptionalDataReply reply) override;

 private:
  const std::shared_ptr<const OstrelExecutor> executor_;
  DarwinWorkspaceMutationBroker& mutationBroker_;
  WorkspaceMutationCancellationRegistry& cancellationRegistry_;
  const CodexProbe codexProbe_;
};

}  // namespace ostrel
