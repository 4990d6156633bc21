// The outcome of one Linux guest run: why it ended, what the guest reported of the task, the
// console as captured within the budget, and whether the machine was shown stopped. The
// termination's raw value names the run in the evidence and, prefixed "linux_", in error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Support/base64/base64.h"

namespace kivo::runner_host {

struct LinuxVirtualMachineResult {
  enum class Termination { completed, cancelled, deadline, outputLimit, guestError, startFailed };

  Termination termination = Termination::guestError;
  std::optional<std::int32_t> exitCode;  // only from an accepted result line
  support::Bytes stdout;
  support::Bytes stderr;   // the task's, or the worker's refusal or failure text
  support::Bytes console;  // at most the request's output budget
  bool workerStopped = false;
  double elapsedSeconds = 0;
  std::int64_t networkDeviceCount = 0;
  std::int64_t sharedDirectoryCount = 0;
};

// "completed", "cancelled", "deadline", "output_limit", "guest_error", "start_failed".
std::string_view rawValue(LinuxVirtualMachineResult::Termination termination) noexcept;

// The termination whose raw value is exactly `raw`, else nothing.
std::optional<LinuxVirtualMachineResult::Termination> linuxTerminationNamed(std::string_view raw) noexcept;

}  // namespace kivo::runner_host
