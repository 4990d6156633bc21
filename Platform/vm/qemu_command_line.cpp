/*
 * Turns a machine configuration and its launch options into the emulator's argument list. Fixed
 * options come first, then processor, memory, firmware and boot files, then devices, the control
 * monitor and the sandbox. Options that take a value are appended together with it, and a device
 * refers to its backend by a shared id, so the two texts must change together.
 */
#include "Platform/vm/qemu_command_line.h"

namespace platform::vm {

std::string_view qemuAcceleratorName(QemuAccelerator accelerator) {
  return accelerator == QemuAccelerator::kvm ? "kvm" : "tcg";
}

std::vector<std::string> qemuArguments(const Configuration& configuration, const QemuLaunch& launch) {
  std::vector<std::string> args = {
      "-nodefaults", "-no-user-config", "-display",
      "none",        "-no-reboot",      "-machine",
      "pc",          "-accel",          std::string(qemuAcceleratorName(launch.accelerator)),
  };
  // The host's processor under KVM; under emulation the default model, which boots faster
  // than the feature-rich ones.
  if (launch.accelerator == QemuAccelerator::kvm) args.insert(args.end(), {"-cpu", "host"});
  // The memory size is in bytes and -m reads a plain number as MiB: 536,870,912 >> 20 gives 512.
  args.insert(args.end(),
              {"-smp", std::to_string(configuration.cpuCount), "-m", std::to_string(configuration.memorySize >> 20)});
  if (!launch.firmwarePath.empty()) args.insert(args.end(), {"-bios", launch.firmwarePath});

  const LinuxBootLoader& boot = configuration.bootLoader;
  args.insert(args.end(), {"-kernel", boot.kernelPath});
  if (!boot.initialRamdiskPath.empty()) args.insert(args.end(), {"-initrd", boot.initialRamdiskPath});
  args.insert(args.end(), {"-append", boot.commandLine});

  if (!configuration.consolePorts.empty()) {
    // The copy lets the machine see whether the guest has spoken without standing between
    // the guest and the console's owner.
    std::string console = "stdio,id=console0,signal=off";
    // signal=off passes Ctrl-C on to the guest instead of letting it end the emulator. Descriptor
    // 4 adds ",logfile=/dev/fd/4"; a negative one adds nothing.
    if (launch.consoleLogDescriptor >= 0) console += ",logfile=/dev/fd/" + std::to_string(launch.consoleLogDescriptor);
    args.insert(args.end(), {"-chardev", console, "-device", "virtio-serial-pci,id=serial0", "-device",
                             "virtconsole,chardev=console0,id=port0"});
  }
  for (int i = 0; i < configuration.entropyDeviceCount; ++i) {
    args.insert(args.end(), {"-device", "virtio-rng-pci,id=rng" + std::to_string(i)});
  }
  if (configuration.networkDevices.empty()) {
    args.insert(args.end(), {"-nic", "none"});
  }
  // The index keeps ids distinct, and the same id ties each card to its backend: net0 to net0,
  // net1 to net1.
  for (std::size_t i = 0; i < configuration.networkDevices.size(); ++i) {
    const std::string id = "net" + std::to_string(i);
    args.insert(args.end(), {"-netdev", "user,id=" + id, "-device", "virtio-net-pci,netdev=" + id});
  }
  // mode=control selects the machine-readable protocol rather than the human monitor.
  args.insert(args.end(), {"-chardev", "socket,id=monitor,fd=" + std::to_string(launch.monitorDescriptor), "-mon",
                           "chardev=monitor,mode=control"});
  if (launch.sandbox) {
    args.insert(args.end(), {"-sandbox", "on,obsolete=deny,elevateprivileges=deny,spawn=deny,resourcecontrol=deny"});
  }
  return args;
}

}  // namespace platform::vm
