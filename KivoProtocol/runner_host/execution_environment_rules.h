// The check of a command's task environment: identifiers and digest well formed, the limits
// inside their ranges, networking denied, every root an absolute, plain path (no "/" alone,
// no "//", no "." or ".." component, no trailing "/", no reverse solidus), staging and scratch
// roots inside the task root and apart from each other, and every read-only root apart from
// every writable root. Every broken rule is reported as invalidWorkingDirectory.
//
//   if (auto refused = validateEnvironment(environment)) return *refused;
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_contract_error.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"

namespace kivo::runner_host {

inline constexpr std::int64_t kMaximumEnvironmentDeadlineMilliseconds = 1'800'000;
inline constexpr std::int64_t kMaximumEnvironmentOutputBytes = 65'536;
inline constexpr std::int64_t kMaximumEnvironmentProcessCount = 64;
inline constexpr std::string_view kDenyByDefaultNetworkMode = "deny_by_default";

// Nothing when the environment passes, else invalidWorkingDirectory.
std::optional<RunnerHostContractError> validateEnvironment(const RunnerHostExecutionEnvironment& environment);

// The roots a descriptor's working root may name: the workspace root when set, the task root,
// then every read-only root, in that order.
std::vector<std::string> allowedWorkingRoots(const RunnerHostExecutionEnvironment& environment);

}  // namespace kivo::runner_host
