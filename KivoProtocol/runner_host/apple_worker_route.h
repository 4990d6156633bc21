// The developer-tool worker's place in the runner host ("xcode.apple.run.v1": Swift packages,
// macOS apps, iOS Simulator captures). The catalog's argument check runs the task's real
// argument parse; a vector that parses reaches the route after every identity and lease check,
// where it is still refused with "apple_admission_rejected" and a sentence that says why, as
// the worker that runs tasks does not exist yet; nothing is started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"

namespace kivo::runner_host {

inline constexpr std::string_view kAppleWorkerUnavailable =
    "The Apple developer-tool worker is not available on this platform; no developer-tool task was started.";

// Whether RunnerHostAppleInvocation::parse accepts `argv`.
bool appleInvocationArgumentsAccepted(const std::vector<std::string>& argv);

// The route's result: "apple_admission_rejected", cleanup notNeeded, effect none.
RunnerHostExecutionResult runAppleCommand(const RunnerHostInvocation& invocation,
                                          const RunnerHostCommandDescriptor& descriptor);

}  // namespace kivo::runner_host
