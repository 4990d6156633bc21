/*
 * Takes one workspace mutation request through its gates, performs it and turns every outcome into
 * a response. Control passes from execute to run, which checks schema and shape, spends the
 * authorization, registers the request for cancellation, checks the deadline, opens the root and
 * dispatches to the operation. The operation works through a context that shares the progress and
 * the list of opened descriptors with run. When it throws, that progress decides whether the
 * response may say that the disk was left alone.
 */
#include "Ostrel/service/mutation_broker.h"

#include <exception>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/descriptor_walk.h"
#include "Ostrel/service/mutation_context.h"
#include "Ostrel/service/mutation_operations.h"
#include "Support/hex/sha256_hex.h"

namespace ostrel {

using kivo::runner::isPerformedOperation;
using kivo::runner::isWellFormed;
using kivo::runner::KivoExecutionAuthorizationProofSigner;

using Case = DarwinWorkspaceMutationError::Case;
using kivo::WorkspaceMutationOperation;
using kivo::WorkspaceMutationOutcome;
using kivo::WorkspaceMutationRecovery;
using kivo::WorkspaceMutationRequest;
using kivo::WorkspaceMutationResponse;
using kivo::WorkspaceMutationSideEffect;
using kivo::WorkspaceMutationVerification;

// True only when the proof holds and its nonce has just been spent, so a second call with the same
// proof is refused.
bool KorvaneWorkspaceMutationAuthorizationAuthority::authorize(const WorkspaceMutationRequest& request,
                                                               support::Date now) {
  const kivo::WorkspaceMutationAuthorizationProof& proof = request.authorizationProof;
  // The consumption checks the proof's epoch against the stored one under the state's lock.
  if (!signer_.verifyBeforeConsumption(proof, request, now)) return false;
  // Comes after the verification, so a proof that fails there does not use up a nonce.
  const auto consumed = signer_.stateStore().consumeApprovalNonce(proof.nonce, proof.epoch, proof.expiresAt);
  // Acceptance alone is not enough: a nonce whose use was not saved could be accepted again once
  // the state is reloaded.
  return consumed && consumed->accepted && consumed->saved;
}

namespace {

// Separates being stopped from failing, which failureResponse reports with different outcomes.
bool isStop(const DarwinWorkspaceMutationError& error) {
  return error.kind() == Case::cancelled || error.kind() == Case::deadlineExceeded;
}

WorkspaceMutationResponse withError(WorkspaceMutationResponse response, std::string code, std::string message) {
  response.errorCode = std::move(code);
  response.errorMessage = std::move(message);
  return response;
}

// A refusal before anything was opened: the gates, an earlier cancellation, a passed deadline.
WorkspaceMutationResponse refusal(const WorkspaceMutationRequest& request, const DarwinWorkspaceMutationError& error,
                                  WorkspaceMutationOutcome outcome) {
  WorkspaceMutationResponse response = responseFor(request);
  // Chosen by the caller: cancelled for an earlier cancellation or a passed deadline, rejected for
  // the other gates. The remaining fields are the same for both, since nothing was done.
  response.outcome = outcome;
  response.sideEffect = WorkspaceMutationSideEffect::none;
  response.bytes = 0;
  response.verification = WorkspaceMutationVerification::notRun;
  response.rollback = WorkspaceMutationRecovery::notAttempted;
  response.recovery = WorkspaceMutationRecovery::notAttempted;
  return withError(std::move(response), std::string(error.code()), error.errorDescription());
}

// An error that is not the mutation path's own: nothing can be said about the disk.
WorkspaceMutationResponse foreignFailure(const WorkspaceMutationRequest& request, std::string message) {
  WorkspaceMutationResponse response = responseFor(request);
  // Progress is not passed in, so even an exception from before the root was opened is reported as
  // unknown, and the caller is told to reconcile by identity.
  response.outcome = WorkspaceMutationOutcome::unknown;
  response.sideEffect = WorkspaceMutationSideEffect::unknown;
  response.bytes = 0;
  response.verification = WorkspaceMutationVerification::unknown;
  response.rollback = WorkspaceMutationRecovery::notAvailable;
  response.recovery = WorkspaceMutationRecovery::reconcileByIdentity;
  return withError(std::move(response), "invalid_request", std::move(message));
}

// Finishes the registration on every way out of a registered execution.
class RegistrationScope {
 public:
  // Keeps references only, so the registry and the request must outlive the scope; in run both
  // belong to callers further out.
  RegistrationScope(WorkspaceMutationCancellationRegistry& registry, const WorkspaceMutationRequest& request)
      : registry_(registry), request_(request) {}
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;
  ~RegistrationScope() {
    try {
      registry_.finish(request_.requestID, request_.cancellationID);
    } catch (...) {  // only an allocation failure; the key then expires from `active` never, which is harmless
    }
  }

 private:
  WorkspaceMutationCancellationRegistry& registry_;
  const WorkspaceMutationRequest& request_;
};

WorkspaceMutationResponse dispatch(const MutationContext& context, int rootFD) {
  switch (context.request.operation) {
    case WorkspaceMutationOperation::create: return WorkspaceMutationOperations::create(context, rootFD);
    case WorkspaceMutationOperation::replace: return WorkspaceMutationOperations::replace(context, rootFD);
    case WorkspaceMutationOperation::append: return WorkspaceMutationOperations::append(context, rootFD);
    case WorkspaceMutationOperation::copy: return WorkspaceMutationOperations::copy(context, rootFD);
    case WorkspaceMutationOperation::mkdir: return WorkspaceMutationOperations::mkdir(context, rootFD);
    // run has already refused operations that are not performed, so this is reached only if
    // isPerformedOperation admits one that has no case here. The throw then becomes a rejected
    // response, as nothing has been touched.
    default: throw DarwinWorkspaceMutationError::unsupportedOperation(context.request.operation);
  }
}

// The hex SHA-256 of a request's content, computed on its own thread from construction when the
// content is large enough to be worth it; get() waits for it. Nothing when it was not started.
class ContentDigest {
 public:
  static constexpr std::size_t kParallelBytes = 256 * 1024;

  explicit ContentDigest(const WorkspaceMutationRequest& request) {
    // The threshold is inclusive: 262144 bytes start a thread, 262143 do not. Without a stated
    // hash there is nothing to compare a digest with.
    if (!request.contentData || !request.contentHash || request.contentData->size() < kParallelBytes) return;
    // The sign is tested first, because a limit of -1 cast to unsigned would become the largest
    // possible bound. Content over the limit gets no thread.
    if (request.maxBytes < 0 || request.contentData->size() > static_cast<std::uint64_t>(request.maxBytes)) return;
    // The thread reads the request's bytes in place, so they must neither change nor go away until
    // it has finished.
    const support::Bytes& content = *request.contentData;
    try {
      pending_ = std::async(std::launch::async, [&content] {
        return support::hex::sha256Hex(std::span<const std::uint8_t>(content.data(), content.size()));
      });
    } catch (const std::system_error&) {  // no thread to be had: hashed in turn instead
    }
  }
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  const std::string* get() {
    // A future gives its value only once and is invalid afterwards, so the digest is stored and
    // later calls return the same pointer. It stays good as long as this object lives. An
    // exception from the hashing thread is rethrown here.
    if (pending_.valid()) digest_ = pending_.get();
    return digest_ ? &*digest_ : nullptr;
  }

 private:
  // The destructor of a future from std::async waits for its task. A refusal that leaves run early
  // therefore cannot leave the thread reading content that is gone.
  std::future<std::string> pending_;
  std::optional<std::string> digest_;
};

}  // namespace

DarwinWorkspaceMutationBroker::DarwinWorkspaceMutationBroker(
    WorkspaceMutationCancellationRegistry& cancellation,
    std::shared_ptr<WorkspaceMutationAuthorizationAuthority> authorization, const support::Clock& clock)
    : cancellation_(cancellation), authorization_(std::move(authorization)), clock_(clock) {}

// Built on first use, which the language makes safe between threads. It uses the shared
// cancellation registry, so a cancellation recorded there reaches the requests running here.
DarwinWorkspaceMutationBroker& DarwinWorkspaceMutationBroker::shared() {
  static DarwinWorkspaceMutationBroker broker(WorkspaceMutationCancellationRegistry::shared(),
                                              std::make_shared<KorvaneWorkspaceMutationAuthorizationAuthority>(
                                                  KivoExecutionAuthorizationProofSigner::shared()));
  return broker;
}

void DarwinWorkspaceMutationBroker::checkpoint(const WorkspaceMutationRequest& request) {
  // The qualification is needed: inside the class the plain name would find this method and not
  // the free function.
  ostrel::checkpoint(request, cancellation_, clock_);
}

WorkspaceMutationResponse DarwinWorkspaceMutationBroker::failureResponse(const WorkspaceMutationRequest& request,
                                                                         const DarwinWorkspaceMutationError& error,
                                                                         bool touched, std::int64_t bytes) {
  WorkspaceMutationResponse response = responseFor(request);
  response.bytes = bytes;
  response.rollback = WorkspaceMutationRecovery::notAvailable;
  // What was touched matters more than which error came. A passed deadline gives cancelled with no
  // side effect before the first change, but unknown for both after it; another error gives
  // rejected before and partial after.
  if (touched) {
    response.outcome = isStop(error) ? WorkspaceMutationOutcome::unknown : WorkspaceMutationOutcome::partial;
    response.sideEffect = isStop(error) ? WorkspaceMutationSideEffect::unknown : WorkspaceMutationSideEffect::partial;
    response.verification = WorkspaceMutationVerification::unknown;
    response.recovery = WorkspaceMutationRecovery::reconcileByIdentity;
  } else {
    response.outcome = isStop(error) ? WorkspaceMutationOutcome::cancelled : WorkspaceMutationOutcome::rejected;
    response.sideEffect = WorkspaceMutationSideEffect::none;
    response.verification = WorkspaceMutationVerification::notRun;
    response.recovery = WorkspaceMutationRecovery::notAttempted;
  }
  return withError(std::move(response), std::string(error.code()), error.errorDescription());
}

WorkspaceMutationResponse DarwinWorkspaceMutationBroker::execute(const WorkspaceMutationRequest& request) {
  // Read once, so that the shape, the proof and the deadline are judged at the same instant. The
  // context carries the clock itself for checks made during the operation.
  const support::Date now = clock_.now();
  try {
    // run handles errors of the operation itself. What is caught here comes from the steps around
    // it, such as the authorization or the registration, so that these too end in a response.
    return run(request, now);
  } catch (const std::exception& error) {
    return foreignFailure(request, error.what());
  } catch (...) {
    return foreignFailure(request, "Workspace mutation failed unexpectedly.");
  }
}

WorkspaceMutationResponse DarwinWorkspaceMutationBroker::run(const WorkspaceMutationRequest& request,
                                                             support::Date now) {
  const auto rejected = WorkspaceMutationOutcome::rejected;
  // This gate and the next return before authorize is called, so a request refused by them leaves
  // its nonce unspent.
  if (request.schemaVersion != 1) return refusal(request, DarwinWorkspaceMutationError(Case::invalidSchema), rejected);
  if (!isWellFormed(request, now)) {
    return refusal(request, DarwinWorkspaceMutationError::invalidRequest(std::string(kInvalidShapeMessage)), rejected);
  }
  // A large content's own hash, which the operation checks before it opens anything, is taken
  // on another core while the proof check hashes the request.
  ContentDigest contentDigest(request);
  // The nonce is consumed here, before the operation is looked at: a proof authorizes once,
  // whatever becomes of the request.
  if (!authorization_->authorize(request, now)) {
    return refusal(request, DarwinWorkspaceMutationError(Case::authorizationRejected), rejected);
  }
  if (!isPerformedOperation(request.operation)) {
    return refusal(request, DarwinWorkspaceMutationError::unsupportedOperation(request.operation), rejected);
  }

  // Tells whether a cancellation for this request arrived before the request did. Refusals above
  // this line were never registered and have nothing to finish.
  const bool cancelledEarlier = cancellation_.registerRequest(request.requestID, request.cancellationID);
  // Must directly follow the registration, so that every return and throw from here on removes it
  // again.
  const RegistrationScope registration(cancellation_, request);
  if (cancelledEarlier) {
    return refusal(request, DarwinWorkspaceMutationError(Case::cancelled), WorkspaceMutationOutcome::cancelled);
  }
  // A deadline equal to the current time counts as passed.
  if (!(request.deadline > now)) {
    return refusal(request, DarwinWorkspaceMutationError(Case::deadlineExceeded), WorkspaceMutationOutcome::cancelled);
  }

  // Declared outside the try block, as are the descriptors, because the handlers still need both
  // after the operation has thrown.
  WorkspaceMutationProgress progress;
  std::vector<platform::fs::UniqueFd> openedDescriptors;
  // Closes directories before the root they were opened from. A vector's own destructor promises
  // no such order.
  const auto closeOpened = [&openedDescriptors] {
    while (!openedDescriptors.empty()) openedDescriptors.pop_back();  // most recent first
  };
  try {
    openedDescriptors.push_back(openVerifiedRoot(request));
    // Kept as a number because the vector may grow during the operation and move its elements; the
    // descriptor number does not change when its owner moves.
    const int rootFD = openedDescriptors.front().get();
    // Waits for the digest if one was started. A null pointer tells the operation that no digest
    // is ready.
    const MutationContext context{request,           cancellation_,      clock_, faults_, progress,
                                  openedDescriptors, contentDigest.get()};
    WorkspaceMutationResponse response = dispatch(context, rootFD);
    closeOpened();
    return response;
  } catch (const DarwinWorkspaceMutationError& error) {
    closeOpened();
    // An error thrown while opening the root finds the progress still untouched, so it is reported
    // as rejected without side effects.
    return failureResponse(request, error, progress.touched, progress.bytes);
  } catch (const std::exception& error) {
    // Unlike the handler above, this one does not consult the progress: after an error of unknown
    // origin the response claims nothing about the disk.
    closeOpened();
    return foreignFailure(request, error.what());
  }
}

}  // namespace ostrel
