// The runner service's only executor of file-system changes inside a user workspace. For every
// request it runs fixed gates (schema, shape, signed proof and one-time nonce consumption,
// operation, cancellation registration, deadline, verified root), performs create, replace,
// append, copy or mkdir through descriptors below the verified root, and always answers with a
// complete WorkspaceMutationResponse: it never throws. A failure before the first change of the
// disk answers "rejected" (or "cancelled"); one after it "partial" (or "unknown" for a
// cancellation or the deadline) with recovery "reconcile_by_identity". Nothing is rolled back.
// Requests run concurrently; the broker holds no lock while an operation runs.
//
//   kivo::WorkspaceMutationResponse response = DarwinWorkspaceMutationBroker::shared().execute(request);
#pragma once

#include <memory>
#include <optional>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/approval_proof_signer.h"
#include "Ostrel/service/cancellation_registry.h"
#include "Ostrel/service/mutation_errors.h"
#include "Ostrel/service/mutation_test_fault.h"
#include "Support/time/date.h"

namespace ostrel {

using kivo::runner::KivoExecutionAuthorizationProofSigner;

// Decides whether a request is authorized; consuming its single-use proof is part of the decision.
class WorkspaceMutationAuthorizationAuthority {
 public:
  virtual ~WorkspaceMutationAuthorizationAuthority() = default;
  virtual bool authorize(const kivo::WorkspaceMutationRequest& request, support::Date now) = 0;
};

// The proof verifies for this request at `now`, then its nonce is consumed under the safety-state
// lock: the lock was had, the epoch matched, the nonce was new, and the state was saved.
class KorvaneWorkspaceMutationAuthorizationAuthority : public WorkspaceMutationAuthorizationAuthority {
 public:
  explicit KorvaneWorkspaceMutationAuthorizationAuthority(KivoExecutionAuthorizationProofSigner& signer)
      : signer_(signer) {}
  bool authorize(const kivo::WorkspaceMutationRequest& request, support::Date now) override;

 private:
  KivoExecutionAuthorizationProofSigner& signer_;
};

class DarwinWorkspaceMutationBroker {
 public:
  DarwinWorkspaceMutationBroker(WorkspaceMutationCancellationRegistry& cancellation,
                                std::shared_ptr<WorkspaceMutationAuthorizationAuthority> authorization,
                                const support::Clock& clock = support::SystemClock::shared());
  DarwinWorkspaceMutationBroker(const DarwinWorkspaceMutationBroker&) = delete;
  DarwinWorkspaceMutationBroker& operator=(const DarwinWorkspaceMutationBroker&) = delete;

  // The process's broker: the shared registry and an authority over the shared signer.
  static DarwinWorkspaceMutationBroker& shared();

  // Blocking; runs on the caller's thread. Never throws.
  kivo::WorkspaceMutationResponse execute(const kivo::WorkspaceMutationRequest& request);

  // Throws cancelled when the request is cancelled, else deadlineExceeded once its deadline is
  // reached.
  void checkpoint(const kivo::WorkspaceMutationRequest& request);

  // The fault-injection seam; only tests arm it.
  WorkspaceMutationTestFaultSeam& testFaults() noexcept { return faults_; }

  // The failure response for `error`, given whether the disk was touched and the bytes written.
  static kivo::WorkspaceMutationResponse failureResponse(const kivo::WorkspaceMutationRequest& request,
                                                         const DarwinWorkspaceMutationError& error, bool touched,
                                                         std::int64_t bytes);

 private:
  kivo::WorkspaceMutationResponse run(const kivo::WorkspaceMutationRequest& request, support::Date now);

  WorkspaceMutationCancellationRegistry& cancellation_;
  std::shared_ptr<WorkspaceMutationAuthorizationAuthority> authorization_;
  const support::Clock& clock_;
  WorkspaceMutationTestFaultSeam faults_;
};

}  // namespace ostrel
