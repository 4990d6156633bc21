/*
 * Turns a cancellation request into a receipt by comparing it with the lease recorded in the
 * plan's journal. cancel() loads the journal, picks one of three outcomes and hands over to the
 * matching static builder, which fills the receipt from the request or from the lease alone. The
 * builders read no member state, so equal leases give equal receipts.
 */
#include "Ostrel/service/plan_cancellation.h"

#include <utility>

#include "Ostrel/service/audit_log_store.h"
#include "Ostrel/service/policy_evaluator.h"
#include "Ostrel/service/scoped_bookmark_store.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::runner::ExecutionJournal;
using kivo::runner::ExecutionJournalStore;
using kivo::runner::RunnerCancellationAcceptance;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using kivo::runner::RunnerCancellationReceipt;
using kivo::runner::RunnerCancellationRetry;
using kivo::runner::RunnerCancellationUnderlyingWork;
using kivo::runner::RunnerLeaseRecord;
using kivo::runner::RunnerLeaseState;
using kivo::runner::RunnerProcessCancellationRequest;
using kivo::runner::RunnerProcessCancellationResponse;

// Of these collaborators cancel() uses journalStore_ alone; the others are kept for the accessors.
// A null journal store is accepted and makes each cancellation answer not found.
OstrelExecutor::OstrelExecutor(std::shared_ptr<PolicyEvaluator> policy, std::shared_ptr<AuditLogStore> audit,
                               std::shared_ptr<const ExecutionJournalStore> journalStore,
                               std::shared_ptr<ScopedBookmarkStore> scopedStore,
                               WorkspaceMutationExecutor workspaceMutationExecutor)
    : policy_(std::move(policy)),
      audit_(std::move(audit)),
      journalStore_(std::move(journalStore)),
      scopedStore_(std::move(scopedStore)),
      workspaceMutationExecutor_(std::move(workspaceMutationExecutor)) {}

RunnerProcessCancellationResponse OstrelExecutor::cancel(const RunnerProcessCancellationRequest& request) const {
  std::optional<ExecutionJournal> journal;
  if (journalStore_) journal = journalStore_->load(request.planID);

  RunnerCancellationReceipt receipt;
  // The order of these tests matters: each one guards the dereference that follows it. The
  // cancellation identifier is compared before lease and generation, so a request with a foreign
  // identifier is not found even if its lease and generation both match.
  if (!journal || !journal->runnerLease || journal->runnerLease->cancellationID != request.cancellationID) {
    receipt = notFoundReceipt(request);
  } else if ((request.leaseID && *request.leaseID != journal->runnerLease->leaseID) ||
             (request.generation && *request.generation != journal->runnerLease->generation)) {
    // The request counts as stale only on a field it actually carries. With generation 3 recorded,
    // a request for 2 lands here, while one that names neither lease nor generation goes on to the
    // matching case.
    receipt = staleReceipt(*journal->runnerLease);
  } else {
    receipt = transportOnlyReceipt(*journal->runnerLease);
  }
  return RunnerProcessCancellationResponse{.receipt = std::move(receipt),
                                           .requestedCancellationID = request.cancellationID};
}

// There is no lease to copy from, so the receipt echoes the request. A missing generation becomes
// 0, and a missing lease identifier becomes a random one, so two answers to the same request can
// differ in that field and it must not be used as a key.
RunnerCancellationReceipt OstrelExecutor::notFoundReceipt(const RunnerProcessCancellationRequest& request) {
  return RunnerCancellationReceipt{.planID = request.planID,
                                   .leaseID = request.leaseID ? *request.leaseID : support::Uuid::random(),
                                   .generation = request.generation.value_or(0),
                                   .revision = 0,
                                   .accepted = RunnerCancellationAcceptance::notFound,
                                   .leaseState = RunnerLeaseState::retired,
                                   .underlyingWork = RunnerCancellationUnderlyingWork::unknown,
                                   .cleanup = RunnerCancellationCleanup::unresolved,
                                   .effect = RunnerCancellationEffect::unknown,
                                   .retry = RunnerCancellationRetry::blockedUntilReconciled,
                                   .nextAction = std::string(kNotFoundNextAction)};
}

// Copies the recorded lease and not the identifiers that were sent, so the caller can see what its
// request was compared with: a request for generation 2 gets back 3 if that is what the journal
// holds.
RunnerCancellationReceipt OstrelExecutor::staleReceipt(const RunnerLeaseRecord& lease) {
  return RunnerCancellationReceipt{.planID = lease.planID,
                                   .leaseID = lease.leaseID,
                                   .generation = lease.generation,
                                   .revision = lease.revision,
                                   .accepted = RunnerCancellationAcceptance::staleGeneration,
                                   .leaseState = lease.state,
                                   .underlyingWork = RunnerCancellationUnderlyingWork::unknown,
                                   .cleanup = RunnerCancellationCleanup::unresolved,
                                   .effect = RunnerCancellationEffect::unknown,
                                   .retry = RunnerCancellationRetry::blockedUntilReconciled,
                                   .nextAction = std::string(kStaleNextAction)};
}

// Acceptance is durable only if the lease record already carries the cancellation as requested;
// merely receiving the request does not make it so. Work is reported as not started for a prepared
// lease, and as unknown in any other state, because the record alone cannot show how far the
// process got.
RunnerCancellationReceipt OstrelExecutor::transportOnlyReceipt(const RunnerLeaseRecord& lease) {
  return RunnerCancellationReceipt{
      .planID = lease.planID,
      .leaseID = lease.leaseID,
      .generation = lease.generation,
      .revision = lease.revision,
      .accepted = lease.cancellation.requested ? RunnerCancellationAcceptance::durable
                                               : RunnerCancellationAcceptance::nonDurable,
      .leaseState = lease.state,
      .underlyingWork = lease.state == RunnerLeaseState::prepared ? RunnerCancellationUnderlyingWork::notStarted
                                                                  : RunnerCancellationUnderlyingWork::unknown,
      .cleanup = RunnerCancellationCleanup::unresolved,
      .effect = RunnerCancellationEffect::unknown,
      .retry = RunnerCancellationRetry::blockedUntilReconciled,
      .nextAction = std::string(kTransportOnlyNextActionPrefix) + lease.cancellationID.string() + "."};
}

}  // namespace ostrel
