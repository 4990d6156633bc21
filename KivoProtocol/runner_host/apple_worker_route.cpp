/*
 * Answers the argument check by attempting the parse, and turns the command itself into a fixed
 * refusal built from the invocation.
 */
#include "KivoProtocol/runner_host/apple_worker_route.h"

#include <exception>

#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"

namespace kivo::runner_host {

bool appleInvocationArgumentsAccepted(const std::vector<std::string>& argv) {
  try {
    // The parsed value is dropped; a throw is the sign of refusal, and exceptions not derived from
    // std::exception pass on to the caller.
    RunnerHostAppleInvocation::parse(argv);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

RunnerHostExecutionResult runAppleCommand(const RunnerHostInvocation& invocation, const RunnerHostCommandDescriptor&) {
  return RunnerHostExecutionResult::refusal(invocation, "apple_admission_rejected",
                                            std::string(kAppleWorkerUnavailable), RunnerCancellationCleanup::notNeeded,
                                            RunnerCancellationEffect::none);
}

}  // namespace kivo::runner_host
