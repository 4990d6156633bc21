// How the dispatcher reaches the developer-tool worker without knowing it: the runner host's
// services hold a factory that builds a worker for one admitted invocation (or throws when the
// task cannot be admitted), and the worker's run gives the one result. A failed construction
// becomes "apple_admission_rejected" with the failure's sentence and nothing started.
//
//   RunnerHostExecutionResult result = runAppleDeveloperTask(services.makeAppleWorker, invocation, descriptor);
#pragma once

#include <functional>
#include <memory>

#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"

namespace brannic {

using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;

class AppleDeveloperWorker {
 public:
  virtual ~AppleDeveloperWorker() = default;
  // Runs the task to its end; never throws.
  virtual RunnerHostExecutionResult run() = 0;
};

// Throws (any std::exception) when the worker cannot be created.
using AppleDeveloperWorkerFactory = std::function<std::unique_ptr<AppleDeveloperWorker>(
    const RunnerHostInvocation& invocation, const RunnerHostCommandDescriptor& descriptor)>;

// Creates the worker and runs it; a construction failure is the refusal described above.
RunnerHostExecutionResult runAppleDeveloperTask(const AppleDeveloperWorkerFactory& factory,
                                                const RunnerHostInvocation& invocation,
                                                const RunnerHostCommandDescriptor& descriptor);

}  // namespace brannic
