/*
 * Builds a worker through the supplied factory and returns the result of its run, or turns a
 * std::exception thrown while building into a refusal carrying that exception's text.
 */
#include "Brannic/core/apple_developer_worker.h"

#include <exception>

namespace brannic {

using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;

RunnerHostExecutionResult runAppleDeveloperTask(const AppleDeveloperWorkerFactory& factory,
                                                const RunnerHostInvocation& invocation,
                                                const RunnerHostCommandDescriptor& descriptor) {
  std::unique_ptr<AppleDeveloperWorker> worker;
  try {
    worker = factory(invocation, descriptor);
  } catch (const std::exception& failure) {
    return RunnerHostExecutionResult::refusal(invocation, "apple_admission_rejected", std::string(failure.what()),
                                              RunnerCancellationCleanup::notNeeded, RunnerCancellationEffect::none);
  }
  // Called outside the try block, so an exception escaping the run would not be reported as a
  // rejected admission with no effect.
  return worker->run();
}

}  // namespace brannic
