/*
 * Maps each refusal case of the runner host contract to one fixed English sentence. The views
 * returned point at string literals, so they stay valid for the whole run and nothing is
 * allocated, which suits the noexcept promise.
 */
#include "KivoProtocol/runner_host/runner_host_contract_error.h"

namespace kivo::runner_host {

std::string_view errorDescription(RunnerHostContractError error) noexcept {
  // All thirteen cases are listed and there is no default, so a compiler that warns about
  // unhandled enumerators can point here when a case is added.
  switch (error) {
    case RunnerHostContractError::unknownCommand:
      return "Runner host command is not in the approved TerminalCommandCatalog.";
    case RunnerHostContractError::executableNotAllowed:
      return "Runner host executable is not an approved fixed command.";
    case RunnerHostContractError::invalidArguments:
      return "Runner host arguments are outside the bounded catalog descriptor.";
    case RunnerHostContractError::invalidWorkingDirectory:
      return "Runner host working directory is not a bounded relative path.";
    case RunnerHostContractError::inputTooLarge: return "Runner host stdin exceeds the bounded input limit.";
    case RunnerHostContractError::outputLimitExceeded: return "Runner host output limit is outside the bounded range.";
    case RunnerHostContractError::deadlineOutOfRange: return "Runner host deadline is outside the bounded range.";
    case RunnerHostContractError::invalidLeaseIdentity: return "Runner host lease or generation identity is invalid.";
    case RunnerHostContractError::invalidNonce: return "Runner host launch nonce is invalid or already used.";
    case RunnerHostContractError::helperUnavailable: return "Brannic is not available in the signed app bundle.";
    case RunnerHostContractError::ownerIdentityUnverified:
      return "Runner host teardown could not verify the direct-child identity.";
    case RunnerHostContractError::parentIdentityUnverified:
      return "Runner host parent identity does not match the signed Wrenholt app.";
    case RunnerHostContractError::unsupportedCapability:
      return "Runner host cannot contain script-capable commands or detached descendants.";
  }
  // Reached only when the value matches no enumerator, for example after a cast from an integer.
  // It repeats the invalidLeaseIdentity sentence, so the text alone does not tell the two apart.
  return "Runner host lease or generation identity is invalid.";
}

}  // namespace kivo::runner_host
