// The runner host's standard-output document: what became of one invocation. The five
// identifiers are always the invocation's; exitCode is present only when a child's status was
// observed; errorCode and errorMessage are present only on failure. Refusals are results too
// (refusal() builds them), so every readable invocation is answered by exactly one of these.
//
//   RunnerHostExecutionResult result = RunnerHostExecutionResult::start(invocation);
//   result.errorCode = "command_failed";
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/runner_host/runner_host_contract_error.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "Support/json/declare.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner_host {

using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;

struct RunnerHostExecutionResult {
  support::Uuid planID;
  support::Uuid leaseID;
  std::uint64_t generation = 0;
  support::Uuid helperInstanceID;
  support::Uuid launchNonce;
  std::optional<std::int32_t> exitCode;
  std::string stdout;
  std::string stderr;
  bool outputTruncated = false;
  RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::notNeeded;
  RunnerCancellationEffect effect = RunnerCancellationEffect::none;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;

  // The identifiers of `invocation`, nothing run: no exit code, empty outputs, notNeeded, none.
  static RunnerHostExecutionResult start(const RunnerHostInvocation& invocation);

  // A refusal before or instead of any work: no exit code, empty outputs, the given cleanup
  // and effect, and the code and message.
  static RunnerHostExecutionResult refusal(const RunnerHostInvocation& invocation, std::string errorCode,
                                           std::optional<std::string> errorMessage,
                                           RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::unresolved,
                                           RunnerCancellationEffect effect = RunnerCancellationEffect::unknown);

  friend bool operator==(const RunnerHostExecutionResult&, const RunnerHostExecutionResult&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostExecutionResult, (),
                      (planID, leaseID, generation, helperInstanceID, launchNonce, exitCode, stdout, stderr,
                       outputTruncated, cleanup, effect, errorCode, errorMessage))
SUPPORT_JSON_DECLARE(RunnerHostExecutionResult);

// The refusal code of a contract error: "unsupported_capability", "parent_identity_rejected",
// else "invocation_rejected".
std::string_view refusalCode(RunnerHostContractError error) noexcept;

// refusal() with refusalCode(error) and the error's sentence, unresolved and unknown.
RunnerHostExecutionResult contractRefusal(const RunnerHostInvocation& invocation, RunnerHostContractError error);

}  // namespace kivo::runner_host
