// Answers to a request to cancel the runner process of an approved plan. The service stops
// nothing itself (the host application owns execution and the runner lease): it reads the plan's
// journal, compares the recorded lease with the request and returns a receipt that says what is
// known and that a retry stays blocked until the host application has reconciled the plan. A
// receipt never claims that work stopped or was cleaned up. Answering changes no journal or lease.
//
//   RunnerProcessCancellationResponse answer = executor.cancel(request);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/execution_journal_store.h"
#include "KivoProtocol/runner/plan_cancellation_request.h"
#include "KivoProtocol/runner/runner_lease.h"

namespace ostrel {

using kivo::runner::ExecutionJournalStore;
using kivo::runner::RunnerCancellationReceipt;
using kivo::runner::RunnerLeaseRecord;
using kivo::runner::RunnerProcessCancellationRequest;
using kivo::runner::RunnerProcessCancellationResponse;

class PolicyEvaluator;
class AuditLogStore;
class ScopedBookmarkStore;

// The fixed texts of the receipts.
inline constexpr std::string_view kNotFoundNextAction = "No durable Runner lease matches this cancellation request.";
inline constexpr std::string_view kStaleNextAction = "This cancellation is stale; inspect the current Runner lease.";
inline constexpr std::string_view kTransportOnlyNextActionPrefix =
    "Ostrel is transport-only; the app authority must persist and execute cancellation for request ";

// The service's execution-side collaborators; built once at start-up and never changed.
class OstrelExecutor {
 public:
  using WorkspaceMutationExecutor =
      std::function<kivo::WorkspaceMutationResponse(const kivo::WorkspaceMutationRequest&)>;

  OstrelExecutor(std::shared_ptr<PolicyEvaluator> policy, std::shared_ptr<AuditLogStore> audit,
                 std::shared_ptr<const ExecutionJournalStore> journalStore,
                 std::shared_ptr<ScopedBookmarkStore> scopedStore, WorkspaceMutationExecutor workspaceMutationExecutor);

  // The receipt for the plan's recorded lease; never fails. Only the journal's lock file may
  // appear as a side effect of reading.
  RunnerProcessCancellationResponse cancel(const RunnerProcessCancellationRequest& request) const;

  // The receipt for a lease that matches the request: the service can only pass it on.
  static RunnerCancellationReceipt transportOnlyReceipt(const RunnerLeaseRecord& lease);
  static RunnerCancellationReceipt notFoundReceipt(const RunnerProcessCancellationRequest& request);
  static RunnerCancellationReceipt staleReceipt(const RunnerLeaseRecord& lease);

  const std::shared_ptr<PolicyEvaluator>& policy() const { return policy_; }
  const std::shared_ptr<AuditLogStore>& audit() const { return audit_; }
  const std::shared_ptr<const ExecutionJournalStore>& journalStore() const { return journalStore_; }
  const std::shared_ptr<ScopedBookmarkStore>& scopedStore() const { return scopedStore_; }
  const WorkspaceMutationExecutor& workspaceMutationExecutor() const { return workspaceMutationExecutor_; }

 private:
  const std::shared_ptr<PolicyEvaluator> policy_;
  const std::shared_ptr<AuditLogStore> audit_;
  const std::shared_ptr<const ExecutionJournalStore> journalStore_;
  const std::shared_ptr<ScopedBookmarkStore> scopedStore_;
  const WorkspaceMutationExecutor workspaceMutationExecutor_;
};

}  // namespace ostrel
