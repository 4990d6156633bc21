// Machines run by QEMU (qemu-system-x86_64). A machine is one emulator process in its own
// process group; it counts as running once the emulator's control monitor has answered, and a
// forced stop kills the whole group. The process is killed and reaped on every path: forced
// stop, the guest powering off, an emulator failure, destruction of the machine, and (through
// the kernel) the end of the thread that started it.
//
// The accelerator: KVM is tried when /dev/kvm opens, but an openable device is no proof that
// the host's hypervisor can run the guest (nested and paravirtual hypervisors fail with "KVM
// internal error ... emulation failure" and leave the guest stopped). So a KVM machine is
// watched until its guest first writes to the console: if the emulator exits, reports a KVM
// failure on standard error, or the guest stays silent for `Options::kvmSilenceBound`, the
// attempt is killed and reaped and the same machine restarts once under software emulation
// (TCG), on the same console descriptors. Nothing the guest could have answered is lost: the
// restart happens only before the guest's first console byte, and owners speak after it.
// Whatever deadline the owner keeps covers both attempts. A KVM failure after the guest has
// spoken, or under a forced accelerator, ends the machine with that error instead.
//
// KORVANE_VM_ACCELERATOR forces the accelerator of the default backend: "kvm" (no fallback),
// "tcg", or "auto"/unset (the above). Any other value makes every configuration invalid.
//
//   QemuBackend backend;                                 // system emulator, default options
//   if (!backend.isSupported()) refuse();
//   backend.validate(configuration);
//   auto machine = backend.make(configuration, dispatch::mainQueue());
#pragma once

#include <chrono>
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
    // The automatic choice tries KVM when this device opens for reading and writing.
    std::string kvmDevice = "/dev/kvm";
    // How long an automatically chosen KVM machine may stay silent on its console before it
    // is restarted under TCG. A working KVM brings our guests to their first console output
    // in well under a second; TCG takes a few.
    std::chrono::milliseconds kvmSilenceBound = std::chrono::seconds(5);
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

  // What a machine made now would be started with first.
  QemuLaunch launch() const;

 private:
  Options options_;
  std::string settingError_;  // why KORVANE_VM_ACCELERATOR was not understood
};

// The accelerator KORVANE_VM_ACCELERATOR names: "auto" (or unset, or empty) automatic, "kvm",
// "tcg"; nothing for any other value.
std::optional<QemuBackend::Acceleration> accelerationFromEnvironment();

// True when `device` can be opened for reading and writing: KVM is worth a try, no more.
bool kvmUsable(const std::string& device = "/dev/kvm");

}  // namespace platform::vm
