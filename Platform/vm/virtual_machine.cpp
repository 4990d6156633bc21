/*
 * Gives error codes and machine states their fixed names and checks a configuration against the
 * rules that do not depend on a backend. The checks run in order and the first broken rule throws,
 * so a configuration with several mistakes reports one. Paths are judged as text and descriptors
 * by their sign; no file or descriptor is opened or probed.
 */
#include "Platform/vm/virtual_machine.h"

#include <array>
#include <utility>

namespace platform::vm {
namespace {

// Never returns, so a check can call it as a plain statement and the code after it can rely on the
// rule.
[[noreturn]] void invalid(const std::string& rule) {
  throw VirtualMachineError(VirtualMachineErrorCode::invalidConfiguration,
                            "Invalid virtual machine configuration. " + rule);
}

// An empty path counts as not absolute, which is how a missing kernel path is refused.
bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::string_view virtualMachineErrorName(VirtualMachineErrorCode code) {
  switch (code) {
    case VirtualMachineErrorCode::invalidConfiguration: return "invalid_configuration";
    case VirtualMachineErrorCode::virtualizationUnavailable: return "virtualization_unavailable";
    case VirtualMachineErrorCode::startFailed: return "start_failed";
    case VirtualMachineErrorCode::stopFailed: return "stop_failed";
    case VirtualMachineErrorCode::stoppedWithError: return "stopped_with_error";
    case VirtualMachineErrorCode::invalidState: return "invalid_state";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

std::string_view machineStateName(MachineState state) {
  // A new state needs a pair here and a larger array size; without its pair it is named "unknown".
  static constexpr std::array<std::pair<MachineState, std::string_view>, 8> kNames{{
      {MachineState::stopped, "stopped"},
      {MachineState::running, "running"},
      {MachineState::paused, "paused"},
      {MachineState::error, "error"},
      {MachineState::starting, "starting"},
      {MachineState::pausing, "pausing"},
      {MachineState::resuming, "resuming"},
      {MachineState::stopping, "stopping"},
  }};
  for (const auto& [value, name] : kNames) {
    if (value == state) return name;
  }
  return "unknown";
}

void validateCommonRules(const Configuration& configuration) {
  if (configuration.cpuCount < minimumCPUCount || configuration.cpuCount > maximumCPUCount) {
    invalid("The number of processors must be between 1 and 64.");
  }
  // Both bounds are inclusive. The default size of 0 fails the lower one, so a caller must set it;
  // 512 MiB plus one byte is in range but leaves a remainder of 1.
  if (configuration.memorySize < minimumMemorySize || configuration.memorySize > maximumMemorySize ||
      configuration.memorySize % (1u << 20) != 0) {
    invalid("The memory size must be a whole number of MiB between 128 MiB and 64 GiB.");
  }
  const LinuxBootLoader& boot = configuration.bootLoader;
  if (!isAbsolute(boot.kernelPath)) invalid("The kernel path must be absolute.");
  if (!boot.initialRamdiskPath.empty() && !isAbsolute(boot.initialRamdiskPath)) {
    invalid("The initial ramdisk path must be absolute.");
  }
  // A std::string can hold a NUL, but a C string ends there: "/k", NUL, "x" would pass the
  // absolute path check and then be read as "/k".
  const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (hasNul(boot.kernelPath) || hasNul(boot.initialRamdiskPath) || hasNul(boot.commandLine)) {
    invalid("Boot loader texts must not contain NUL characters.");
  }
  for (const ConsolePortAttachment& port : configuration.consolePorts) {
    // Descriptor 0 is accepted, while the default of -1 is not. An empty port list passes this
    // loop.
    if (port.readDescriptor < 0 || port.writeDescriptor < 0) {
      invalid("Every console port must be attached to open descriptors.");
    }
  }
  if (configuration.entropyDeviceCount < 0) invalid("The number of entropy devices cannot be negative.");
}

}  // namespace platform::vm
