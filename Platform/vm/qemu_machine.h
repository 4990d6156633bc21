// Machines run by QEMU (qemu-system-x86_64). A machine is one emulator process in its own
// process group; it counts as running once the emulator's control monitor has answered, and a
// forced stop kills the whole group. The process is killed and reaped on every path: forced
// stop, the guest powering off, an emulator failure, destruction of the machine, and (through
// the kernel) the end of the thread that started it.
//
// The accelerator: an openable /dev/kvm is no proof that the host's hypervisor can run the
// guest (nested and paravirtual hypervisors fail with "KVM internal error ... emulation
// failure", or leave the guest silent), and no fixed wait tells a slow start from a hang. So
// where /dev/kvm opens, the automatic choice races: a KVM attempt (at a lower scheduling
// priority) and a software-emulated (TCG) attempt start together, each with its console in a
// pipe of its own, and the first whose console reaches the owner's ready point
// (Configuration::consoleReady) wins; the other is killed and reaped before a byte of the
// winner's console reaches the owner, and its own output is dropped. A KVM attempt that exits,
// or reports a KVM failure on standard error (which ends it at once), leaves the emulation to
// win alone; an emulation attempt that ends first decides the machine's end (a guest that stops
// under emulation stops under KVM too). Both attempts live within whatever deadline the owner
// keeps: a stop ends both. Nothing is remembered between machines. Where /dev/kvm does not
// open, or the machine has no console, only TCG starts.
//
// KORVANE_VM_ACCELERATOR forces the accelerator of the default backend: "kvm" (one attempt; a
// KVM failure ends the machine with that error), "tcg", or "auto"/unset (the race above). Any
// other value makes every configuration invalid.
//
//   QemuBackend backend;                                 // system emulator, default options
//   if (!backend.isSupported()) refuse();
//   backend.validate(configuration);
//   auto machine = backend.make(configuration, dispatch::mainQueue());
#pragma once

#include <optional>
#include <string>

#include "Platform/vm/qemu_command_line.h"
#include "Platform/vm/virtual_machine.h"

namespace platform::vm {

class QemuBackend : public VirtualMachineBackend {
 public:
  enum class Acceleration { automatic, kvm, tcg };

  struct Options {
    std::string emulatorPath = "/usr/bin/qemu-system-x86_64";
    // Empty: the minimal qboot firmware when the emulator's data files have it (it boots a
    // kernel faster than the default BIOS), else the emulator's default.
    std::string firmwarePath;
    Acceleration acceleration = Acceleration::automatic;
    // The automatic choice races KVM against TCG when this device opens for reading and
    // writing.
    std::string kvmDevice = "/dev/kvm";
  };

  static constexpr const char* acceleratorVariable = "KORVANE_VM_ACCELERATOR";

  // The default options with the accelerator of KORVANE_VM_ACCELERATOR.
  QemuBackend();
  explicit QemuBackend(Options options);

  // The emulator is an executable file.
  bool isSupported() const override;

  // The common rules, and at most one console port, no storage and no shared directories;
  // and a KORVANE_VM_ACCELERATOR that names an accelerator.
  void validate(const Configuration& configuration) const override;

  std::unique_ptr<VirtualMachine> make(const Configuration& configuration, const dispatch::Queue& queue) override;

  // What a machine made now would be started with first (KVM first in a race).
  QemuLaunch launch() const;

 private:
  Options options_;
  std::string settingError_;  // why KORVANE_VM_ACCELERATOR was not understood
};

// The accelerator KORVANE_VM_ACCELERATOR names: "auto" (or unset, or empty) automatic, "kvm",
// "tcg"; nothing for any other value.
std::optional<QemuBackend::Acceleration> accelerationFromEnvironment();

// The accelerator a machine of this backend runs its guest under: the only attempt's, or the
// race's winner once its console goes to the owner; none before that, and for machines of
// other backends.
std::optional<QemuAccelerator> runningAccelerator(const VirtualMachine& machine);

// True when `device` can be opened for reading and writing: KVM is worth a try, no more.
bool kvmUsable(const std::string& device = "/dev/kvm");

}  // namespace platform::vm
