// The runner service's long-lived objects, built once at start-up, and the listener delegate that
// hands every accepted connection the one bridge over them. All connections share the bridge, the
// executor, the mutation broker with its cancellation registry, and the stores; each object locks
// internally. Also the code-signing requirement that decides which clients may connect: the host
// application of the service's own team holding the shared app-group entitlement. A service that
// cannot establish its own team has no requirement at all, and then accepts no connection.
//
//   OstrelListenerDelegate delegate;   // on the main thread, before the listener resumes
//   listener.setDelegate([&](auto& connection) { return delegate.shouldAcceptNewConnection(connection); });
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "KivoProtocol/runner/execution_journal_store.h"
#include "Ostrel/service/audit_log_store.h"
#include "Ostrel/service/cancellation_registry.h"
#include "Ostrel/service/mutation_broker.h"
#include "Ostrel/service/plan_cancellation.h"
#include "Ostrel/service/policy_evaluator.h"
#include "Ostrel/service/scoped_bookmark_store.h"
#include "Ostrel/service/usage_tracker.h"
#include "Ostrel/service/xpc_bridge.h"
#include "Platform/appgroup/signature_signing_facts.h"
#include "Platform/xpc/listener.h"

namespace ostrel {

using kivo::runner::ExecutionJournalStore;

// The code-signing identifiers of the clients the service serves: the host application only.
const std::set<std::string>& allowedClientIdentifiers();

// The team of the service's own signature, taken only from a signature that verified; nothing
// when the program is unsigned, its signature does not verify, or it names no team.
std::optional<std::string> ownTeamIdentifier(const platform::appgroup::SignatureSigningFacts& ownSignature);

// The requirement for clients of a service of `team`; nothing without a team, so that no client
// is ever accepted on the strength of the anchor and identifier alone.
std::optional<std::string> clientCodeSigningRequirement(const std::optional<std::string>& team);

struct OstrelServiceGraph {
  // What the process supplies unless a test says otherwise.
  struct Options {
    // The operator storage directory for the bookmark, audit and journal stores; the shared
    // stores over the resolved directory when absent.
    std::optional<std::filesystem::path> storageDirectory{};
    PolicyEvaluator::Environment policyEnvironment{};
    DarwinWorkspaceMutationBroker* broker = nullptr;            // the shared broker when null
    WorkspaceMutationCancellationRegistry* registry = nullptr;  // the shared registry when null
    std::optional<OstrelBridge::CodexProbe> codexProbe{};       // the real probe when unset
  };

  std::shared_ptr<ScopedBookmarkStore> scopedStore;
  std::shared_ptr<PolicyUsageTracker> usageTracker;
  std::shared_ptr<PolicyEvaluator> policy;
  std::shared_ptr<AuditLogStore> audit;
  std::shared_ptr<const ExecutionJournalStore> journalStore;
  std::shared_ptr<OstrelExecutor> executor;
  std::shared_ptr<OstrelBridge> bridge;

  static OstrelServiceGraph build(const Options& options);
  static OstrelServiceGraph build() { return build(Options{}); }
};

class OstrelListenerDelegate {
 public:
  OstrelListenerDelegate() : OstrelListenerDelegate(OstrelServiceGraph::Options{}) {}
  explicit OstrelListenerDelegate(const OstrelServiceGraph::Options& options)
      : graph_(OstrelServiceGraph::build(options)) {}

  const std::shared_ptr<OstrelBridge>& bridge() const { return graph_.bridge; }
  const OstrelServiceGraph& graph() const { return graph_; }

  // Exports the service's interface with the one bridge; the listener's requirement has already
  // admitted the peer, so nothing more is checked.
  bool shouldAcceptNewConnection(platform::xpc::ServiceConnection& connection) const;

 private:
  const OstrelServiceGraph graph_;
};

}  // namespace ostrel
