#include "KivoProtocol/runner_host/apple_worker_route.h"

namespace brannic {

bool appleInvocationArgumentsAccepted(const std::vector<std::string>&) { return true; }

RunnerHostExecutionResult runAppleCommand(const RunnerHostInvocation& invocation, const RunnerHostCommandDescriptor&) {
  return RunnerHostExecutionResult::refusal(invocation, "apple_admission_rejected", std::string(kAppleWorkerUnavailable),
                                            RunnerCancellationCleanup::notNeeded, RunnerCancellationEffect::none);
}

}  // namespace brannic
