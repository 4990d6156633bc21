// The QEMU command line of a machine configuration: a bare x86-64 PC with no default devices,
// no display and no reboot (a guest reboot or panic ends the machine), the kernel and ramdisk
// booted directly, the one console port on the emulator's standard input and output through a
// virtio console (with a copy of the guest's console output on an inherited descriptor when
// asked), virtio entropy, user-mode network only for configured network devices, and the
// control monitor on an inherited socket. Pure: builds texts, touches nothing.
#pragma once

#include <string>
#include <vector>

#include "Platform/vm/virtual_machine.h"

namespace platform::vm {

enum class QemuAccelerator { kvm, tcg };

// "kvm", "tcg".
std::string_view qemuAcceleratorName(QemuAccelerator accelerator);

struct QemuLaunch {
  QemuAccelerator accelerator = QemuAccelerator::tcg;
  std::string firmwarePath;       // empty: the emulator's own default firmware
  int monitorDescriptor = 3;      // the control socket's number in the emulator
  bool sandbox = true;            // the emulator's system-call filter (no spawning, no privilege changes)
  int consoleLogDescriptor = -1;  // >= 0: the console's output is also written to this descriptor
};

// The arguments after the program name, for a configuration that passed the QEMU backend's
// validation (at most one console port, no storage or shared directories).
std::vector<std::string> qemuArguments(const Configuration& configuration, const QemuLaunch& launch);

}  // namespace platform::vm
