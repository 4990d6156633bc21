/*
 * Builds the service's objects from the bottom up: the stores and the usage tracker first, then
 * the policy over them, then the executor over all of those, and last the bridge that the listener
 * delegate exports on each connection. Options choose between a supplied object and a process-wide
 * shared one. The client requirement is derived here too, and a missing team passes through as a
 * missing requirement.
 */
#include "Ostrel/service/service_graph.h"

#include <utility>

#include "KivoProtocol/runner/runner_service.h"

namespace ostrel {

using kivo::runner::ExecutionJournalRetentionLimits;
using kivo::runner::ExecutionJournalStore;
using kivo::runner::ostrelAllowedClientIdentifiers;
using kivo::runner::ostrelClientRequirement;
using kivo::runner::ostrelXPCInterface;

const std::set<std::string>& allowedClientIdentifiers() { return ostrelAllowedClientIdentifiers(); }

std::optional<std::string> ownTeamIdentifier(const platform::appgroup::SignatureSigningFacts& ownSignature) {
  const auto& verified = ownSignature.verifiedCode();
  if (!verified) return std::nullopt;
  const std::optional<std::string>& team = verified->information.teamIdentifier;
  // An empty team string counts as no team, so that it cannot end up as the team a requirement
  // asks for.
  if (!team || team->empty()) return std::nullopt;
  return team;
}

std::optional<std::string> clientCodeSigningRequirement(const std::optional<std::string>& team) {
  return ostrelClientRequirement(team, allowedClientIdentifiers());
}

OstrelServiceGraph OstrelServiceGraph::build(const Options& options) {
  OstrelServiceGraph graph;
  const std::optional<std::filesystem::path>& directory = options.storageDirectory;
  graph.scopedStore = directory ? ScopedBookmarkStore::make(*directory) : ScopedBookmarkStore::shared();
  graph.usageTracker = std::make_shared<PolicyUsageTracker>(initialPolicyUsageSnapshot());
  graph.policy = PolicyEvaluator::make(graph.scopedStore, graph.usageTracker, false, options.policyEnvironment);
  graph.audit = directory ? std::make_shared<AuditLogStore>(*directory) : AuditLogStore::shared();
  // With storage directory /d the journals go to /d/journals, while the bookmark and audit stores
  // are given /d itself.
  graph.journalStore = std::make_shared<const ExecutionJournalStore>(
      directory ? std::optional<std::filesystem::path>(*directory / "journals") : std::nullopt,
      ExecutionJournalRetentionLimits::defaults());

  // Copied out of the options because the lambda below outlives this call, and build() passes a
  // temporary. A supplied broker must itself outlive the executor and the bridge.
  DarwinWorkspaceMutationBroker* const broker = options.broker;
  graph.executor = std::make_shared<OstrelExecutor>(
      graph.policy, graph.audit, graph.journalStore, graph.scopedStore,
      [broker](const kivo::WorkspaceMutationRequest& request) {
        DarwinWorkspaceMutationBroker& target = broker != nullptr ? *broker : DarwinWorkspaceMutationBroker::shared();
        return target.execute(request);
      });

  // Makes the same choice as the lambda, so that executor and bridge reach one broker and a
  // cancellation sent through the bridge can affect it.
  DarwinWorkspaceMutationBroker& mutationBroker = broker != nullptr ? *broker : DarwinWorkspaceMutationBroker::shared();
  WorkspaceMutationCancellationRegistry& registry =
      options.registry != nullptr ? *options.registry : WorkspaceMutationCancellationRegistry::shared();
  graph.bridge = options.codexProbe
                     ? std::make_shared<OstrelBridge>(graph.executor, mutationBroker, registry, *options.codexProbe)
                     : std::make_shared<OstrelBridge>(graph.executor, mutationBroker, registry);
  return graph;
}

bool OstrelListenerDelegate::shouldAcceptNewConnection(platform::xpc::ServiceConnection& connection) const {
  connection.setExportedInterface(ostrelXPCInterface());
  connection.setExportedObject(graph_.bridge);
  return true;
}

}  // namespace ostrel
