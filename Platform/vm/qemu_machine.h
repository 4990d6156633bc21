// Machines run by QEMU (qemu-system-x86_64): hardware acceleration through KVM when /dev/kvm
// can be opened, software emulation otherwise. A machine is one emulator process in its own
// process group; it counts as running once the emulator's control monitor has greeted, and a
// forced stop kills the whole group. The process is killed and reaped on every path: forced
// stop, the guest powering off, an emulator failure, destruction of the machine, and (through
// the kernel) the end of the thread that started it.
//
//   QemuBackend backend;                                 // system emulator, default options
//   if (!backend.isSupported()) refuse();
//   backend.validate(configuration);
//   auto machine = backend.make(configuration, dispatch::mainQueue());
#pragma once

#include "Platform/vm/qemu_command_line.h"
#include "Platform/vm/virtual_machine.h"

#include <string>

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
    };

    QemuBackend();
    explicit QemuBackend(Options options);

    // The emulator is an executable file.
    bool isSupported() const override;

    // The common rules, and at most one console port, no storage and no shared directories.
    void validate(const Configuration& configuration) const override;

    std::unique_ptr<VirtualMachine> make(const Configuration& configuration, const dispatch::Queue& queue) override;

    // What a machine made now would be started with.
    QemuLaunch launch() const;

private:
    Options options_;
};

// True when /dev/kvm can be opened for reading and writing.
bool kvmUsable();

}  // namespace platform::vm
