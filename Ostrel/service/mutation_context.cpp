/*
 * Turns a cancelled or late request into a thrown error, and an armed test fault into another,
 * with the member poll lending its context's request, registry and clock to the free function.
 */
#include "Ostrel/service/mutation_context.h"

#include "Ostrel/service/mutation_errors.h"

namespace ostrel {

void checkpoint(const kivo::WorkspaceMutationRequest& request, WorkspaceMutationCancellationRegistry& registry,
                const support::Clock& clock) {
  // A request both cancelled and late reports the cancellation.
  if (registry.isCancelled(request.requestID, request.cancellationID)) {
    throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::cancelled);
  }
  // A clock reading equal to the deadline already counts as late.
  if (clock.now() >= request.deadline) {
    throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::deadlineExceeded);
  }
}

// The qualified name is needed: inside the class, the member of the same name would hide the free
// function.
void MutationContext::checkpoint() const { ostrel::checkpoint(request, registry, clock); }

void MutationContext::failIfArmed(WorkspaceMutationTestFault fault) const {
  if (faults.consume(fault))
    throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::testInjectedFailure);
}

}  // namespace ostrel
