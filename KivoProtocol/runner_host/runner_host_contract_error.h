// The runner host contract's refusals: thirteen cases, each with the one sentence that a
// refused invocation carries as its errorMessage. Checks return the case (or nothing) rather
// than throwing; the dispatcher turns a case into a refusal result.
//
//   if (auto refused = validateDescriptor(descriptor)) return refusal(*refused);
#pragma once

#include <string_view>

namespace kivo::runner_host {

enum class RunnerHostContractError {
  unknownCommand,
  executableNotAllowed,
  invalidArguments,
  invalidWorkingDirectory,
  inputTooLarge,
  outputLimitExceeded,
  deadlineOutOfRange,
  invalidLeaseIdentity,
  invalidNonce,
  helperUnavailable,
  ownerIdentityUnverified,
  parentIdentityUnverified,
  unsupportedCapability,
};

// The case's sentence, e.g. "Runner host lease or generation identity is invalid.".
std::string_view errorDescription(RunnerHostContractError error) noexcept;

}  // namespace kivo::runner_host
