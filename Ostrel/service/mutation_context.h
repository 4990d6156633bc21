// What one running workspace mutation carries through its operation: the request, the registry
// and clock that its checkpoints poll, the fault seam, the progress record that decides between
// "rejected" and "partial", and the list of directory descriptors the walk opened (closed by the
// broker, most recent first, when the operation ends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Ostrel/service/cancellation_registry.h"
#include "Ostrel/service/mutation_test_fault.h"
#include "Platform/fs/unique_fd.h"
#include "Support/time/date.h"

namespace ostrel {

struct WorkspaceMutationProgress {
  bool touched = false;    // set at the first change of the file system
  std::int64_t bytes = 0;  // content bytes written so far
};

struct MutationContext {
  const kivo::WorkspaceMutationRequest& request;
  WorkspaceMutationCancellationRegistry& registry;
  const support::Clock& clock;
  WorkspaceMutationTestFaultSeam& faults;
  WorkspaceMutationProgress& progress;
  std::vector<platform::fs::UniqueFd>& openedDescriptors;
  // The lower-case hex SHA-256 of the request's content when it was computed beside the proof
  // check; nothing when it was not.
  const std::string* contentDigest = nullptr;

  // Throws cancelled when the request's pair is cancelled, else deadlineExceeded once the
  // deadline is reached. Called before every step and every read or write that moves data.
  void checkpoint() const;
  // Throws testInjectedFailure when `fault` is armed (and disarms it).
  void failIfArmed(WorkspaceMutationTestFault fault) const;
  void markTouched() const { progress.touched = true; }
};

// The same poll for a request outside a running operation.
void checkpoint(const kivo::WorkspaceMutationRequest& request, WorkspaceMutationCancellationRegistry& registry,
                const support::Clock& clock);

}  // namespace ostrel
