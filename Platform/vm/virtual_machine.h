// A virtual machine booted from a Linux kernel and initial ramdisk: its configuration and the
// checks a configuration must pass, the machine's states, start with a completion, forced stop
// (and a polite stop request to the guest), and the notifications of a guest that stopped by
// itself or a machine that stopped with an error. Its one console port is attached to two
// descriptors: the guest reads what the host writes into one and writes its output into the
// other, so the host talks to the guest through ordinary pipes.
//
// A machine is driven on one queue (usually the main queue): every completion and notification
// runs there, and its methods are called there. Before it reports that the guest stopped, a
// machine has delivered every console byte the guest wrote into the attached descriptor.
//
//   VirtualMachineBackend& backend = qemuBackend();
//   backend.validate(configuration);                     // throws VirtualMachineError
//   auto machine = backend.make(configuration, mainQueue());
//   machine->setDelegate(worker);                         // held weakly
//   machine->start([](std::optional<VirtualMachineError> error) { ... });
//   ...
//   if (machine->canStop()) machine->stop([](std::optional<VirtualMachineError>) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/dispatch/queue.h"

namespace platform::vm {

enum class VirtualMachineErrorCode {
  invalidConfiguration = 1,       // the configuration breaks a rule of validate()
  virtualizationUnavailable = 2,  // this host cannot run machines of this backend
  startFailed = 3,                // the machine did not come up
  stopFailed = 4,                 // a forced stop could not be carried out
  stoppedWithError = 5,           // the machine ended abnormally while it ran
  invalidState = 6,               // the operation is not possible in the machine's state
};

// "invalid_configuration", "virtualization_unavailable", ... (stable identifiers).
std::string_view virtualMachineErrorName(VirtualMachineErrorCode code);

// The machine layer's error: a stable code and a sentence for people. The sentence may carry
// the emulator's own diagnostic, which names files of the configuration but nothing else.
class VirtualMachineError : public std::runtime_error {
 public:
  VirtualMachineError(VirtualMachineErrorCode code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  VirtualMachineErrorCode code() const noexcept { return code_; }
  std::string description() const { return what(); }

 private:
  VirtualMachineErrorCode code_;
};

struct LinuxBootLoader {
  std::string kernelPath;          // absolute
  std::string initialRamdiskPath;  // absolute; empty for none
  std::string commandLine;
};

// A virtio console port attached to two descriptors that stay the caller's: the guest's input
// is read from `readDescriptor`, its output is written to `writeDescriptor`.
struct ConsolePortAttachment {
  int readDescriptor = -1;
  int writeDescriptor = -1;
};

// Outbound network through user-mode address translation; no inbound ports.
struct NetworkDevice {};

struct DirectorySharingDevice {
  std::string hostPath;
  std::string tag;
  bool readOnly = true;
};

struct StorageDevice {
  std::string imagePath;
  bool readOnly = true;
};

struct Configuration {
  LinuxBootLoader bootLoader;
  // Where the guest's owner may start to speak: true once the console output so far (from its
  // first byte) has reached that point, such as a ready marker. A backend that tries more than
  // one way of running the guest keeps the first to get there and shows the owner nothing of
  // the others; the owner writes to the console only after this point came out of it. Called
  // on a thread of the backend's; none: the first console byte.
  std::function<bool(std::string_view console)> consoleReady;
  int cpuCount = 1;
  std::uint64_t memorySize = 0;  // bytes, a whole number of MiB
  std::vector<ConsolePortAttachment> consolePorts;
  int entropyDeviceCount = 0;
  std::vector<NetworkDevice> networkDevices;
  std::vector<DirectorySharingDevice> directorySharingDevices;
  std::vector<StorageDevice> storageDevices;
};

inline constexpr int minimumCPUCount = 1;
inline constexpr int maximumCPUCount = 64;
inline constexpr std::uint64_t minimumMemorySize = 128ull << 20;
inline constexpr std::uint64_t maximumMemorySize = 64ull << 30;

// The rules every backend applies: processors, memory, an absolute kernel path (and ramdisk
// path when given), attached console descriptors, no negative device counts. Throws
// VirtualMachineError(invalidConfiguration) naming the first rule broken.
void validateCommonRules(const Configuration& configuration);

enum class MachineState { stopped, running, paused, error, starting, pausing, resuming, stopping };

// "stopped", "running", ...
std::string_view machineStateName(MachineState state);

class VirtualMachine;

// Notifications of a machine that ended without being stopped by its owner. Never sent after
// the owner's own stop().
class VirtualMachineDelegate {
 public:
  virtual ~VirtualMachineDelegate() = default;
  // The guest powered the machine off (or rebooted it, which ends a machine here).
  virtual void guestDidStopVirtualMachine(VirtualMachine& machine) = 0;
  virtual void virtualMachineDidStopWithError(VirtualMachine& machine, const VirtualMachineError& error) = 0;
};

class VirtualMachine {
 public:
  using Completion = std::function<void(std::optional<VirtualMachineError>)>;

  virtual ~VirtualMachine() = default;

  virtual MachineState state() const = 0;
  virtual bool canStart() const = 0;
  // A forced stop is possible now (the machine is running).
  virtual bool canStop() const = 0;
  // The guest can be asked to power off now.
  virtual bool canRequestStop() const = 0;

  // Boots the machine; the completion runs once on the machine's queue, with an error when
  // the machine did not come up. Outside canStart() the completion gets invalidState.
  virtual void start(Completion completion) = 0;

  // Ends the machine at once (no shutdown inside the guest); the completion runs once on the
  // machine's queue after the machine is stopped, or with an error. Outside canStop() the
  // completion gets invalidState.
  virtual void stop(Completion completion) = 0;

  // Asks the guest to power off (an ACPI power button press); the guest may ignore it.
  // Returns false when the request could not be delivered.
  virtual bool requestStop() = 0;

  virtual void setDelegate(std::weak_ptr<VirtualMachineDelegate> delegate) = 0;

  virtual std::size_t networkDeviceCount() const = 0;
  virtual std::size_t directorySharingDeviceCount() const = 0;
};

// A kind of machine: QEMU processes, or the scripted in-process machines of tests.
class VirtualMachineBackend {
 public:
  virtual ~VirtualMachineBackend() = default;

  // This host can run machines of this backend.
  virtual bool isSupported() const = 0;

  // validateCommonRules plus the backend's own limits.
  virtual void validate(const Configuration& configuration) const = 0;

  // A stopped machine for a configuration that passed validate(), driven on `queue`.
  virtual std::unique_ptr<VirtualMachine> make(const Configuration& configuration, const dispatch::Queue& queue) = 0;
};

}  // namespace platform::vm
