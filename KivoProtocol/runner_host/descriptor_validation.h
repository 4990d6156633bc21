// The catalog policy of one command descriptor: the command is in the catalog, carries the
// task environment it needs (and that environment bounds its working root, deadline and
// output), its arguments are few, bounded and shaped as the command allows, its working root
// is absolute, its cwd relative without "..", its input, output limit and deadline within
// range. The first broken rule is the answer; nothing is rewritten.
//
//   if (auto refused = validateDescriptor(descriptor)) return contractRefusal(invocation, *refused);
#pragma once

#include <cstdint>
#include <optional>

#include "KivoProtocol/runner_host/runner_host_contract_error.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"

namespace kivo::runner_host {

inline constexpr std::size_t kMaximumArgumentCount = 32;
inline constexpr std::size_t kMaximumArgumentBytes = 8'192;
inline constexpr std::size_t kMaximumDescriptorPathBytes = 2'048;
inline constexpr std::size_t kMaximumStandardInputBytes = 262'144;
inline constexpr std::int64_t kMaximumOutputLimitBytes = 65'536;
inline constexpr std::int64_t kMaximumDeadlineMilliseconds = 1'800'000;
inline constexpr std::int64_t kMinimumLinuxDeadlineMilliseconds = 1'000;
inline constexpr std::int64_t kMaximumLinuxDeadlineMilliseconds = 300'000;

// Nothing when the descriptor is acceptable, else the first broken rule's error.
std::optional<RunnerHostContractError> validateDescriptor(const RunnerHostCommandDescriptor& descriptor);

}  // namespace kivo::runner_host
