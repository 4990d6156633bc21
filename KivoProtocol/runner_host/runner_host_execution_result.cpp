/*
 * Builds the results that answer an invocation. A refusal starts from the result made by start,
 * which carries the invocation's identity, and then adds the outcome; contractRefusal supplies the
 * code and sentence for a contract error.
 */
#include "KivoProtocol/runner_host/runner_host_execution_result.h"

#include "Support/json/codec.h"

namespace kivo::runner_host {

SUPPORT_JSON_DEFINE(RunnerHostExecutionResult);

// Copies the five identity fields so a result can be matched to its invocation; all other fields
// keep their defaults.
RunnerHostExecutionResult RunnerHostExecutionResult::start(const RunnerHostInvocation& invocation) {
  RunnerHostExecutionResult result;
  result.planID = invocation.planID;
  result.leaseID = invocation.leaseID;
  result.generation = invocation.generation;
  result.helperInstanceID = invocation.helperInstanceID;
  result.launchNonce = invocation.launchNonce;
  return result;
}

RunnerHostExecutionResult RunnerHostExecutionResult::refusal(const RunnerHostInvocation& invocation,
                                                             std::string errorCode,
                                                             std::optional<std::string> errorMessage,
                                                             RunnerCancellationCleanup cleanup,
                                                             RunnerCancellationEffect effect) {
  RunnerHostExecutionResult result = start(invocation);
  result.cleanup = cleanup;
  result.effect = effect;
  result.errorCode = std::move(errorCode);
  result.errorMessage = std::move(errorMessage);
  return result;
}

std::string_view refusalCode(RunnerHostContractError error) noexcept {
  // Only two cases have a code of their own. The other eleven share "invocation_rejected", so
  // inputTooLarge and invalidNonce differ only in their message.
  switch (error) {
    case RunnerHostContractError::unsupportedCapability: return "unsupported_capability";
    case RunnerHostContractError::parentIdentityUnverified: return "parent_identity_rejected";
    default: return "invocation_rejected";
  }
}

RunnerHostExecutionResult contractRefusal(const RunnerHostInvocation& invocation, RunnerHostContractError error) {
  // Passes no cleanup or effect, so the defaults in the declaration of refusal apply.
  return RunnerHostExecutionResult::refusal(invocation, std::string(refusalCode(error)),
                                            std::string(errorDescription(error)));
}

}  // namespace kivo::runner_host
