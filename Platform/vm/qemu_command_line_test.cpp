/*
 * Checks the generated emulator arguments as plain text, without starting an emulator. Each test
 * starts from the same small guest, changes the configuration or launch options, and looks for
 * words that must or must not appear. Absences matter as much as presences here, since an
 * unexpected option would give the guest a device it was not configured for.
 */
#include "Platform/vm/qemu_command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::vm {
namespace {

// One processor, one console port, one entropy device and no network. The numbers in the console
// port do not reach the arguments; only the presence of a port does.
Configuration linuxGuest() {
  Configuration c;
  c.bootLoader = {"/assets/objects/k.kernel", "/assets/objects/r.ramdisk", "console=hvc0 rdinit=/init panic=1"};
  c.cpuCount = 1;
  c.memorySize = 512ull << 20;
  c.consolePorts = {{5, 6}};
  c.entropyDeviceCount = 1;
  return c;
}

// The value following `option`, or "" when the option is absent.
std::string valueOf(const std::vector<std::string>& args, const std::string& option) {
  // Finds the first occurrence only, so repeated options such as -device and -chardev are checked
  // by their value with has instead.
  const auto at = std::find(args.begin(), args.end(), option);
  return at == args.end() || at + 1 == args.end() ? "" : *(at + 1);
}

// Compares whole arguments, so a comma-joined value must match in full.
bool has(const std::vector<std::string>& args, const std::string& word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

TEST(QemuCommandLine, BareMachineWithConsoleEntropyAndNothingElse) {
  const auto args = qemuArguments(linuxGuest(), QemuLaunch{QemuAccelerator::tcg, "", 3, true});
  EXPECT_TRUE(has(args, "-nodefaults"));
  EXPECT_TRUE(has(args, "-no-reboot"));
  EXPECT_EQ(valueOf(args, "-display"), "none");
  EXPECT_EQ(valueOf(args, "-accel"), "tcg");
  EXPECT_FALSE(has(args, "-cpu"));
  EXPECT_EQ(valueOf(args, "-smp"), "1");
  EXPECT_EQ(valueOf(args, "-m"), "512");
  EXPECT_EQ(valueOf(args, "-kernel"), "/assets/objects/k.kernel");
  EXPECT_EQ(valueOf(args, "-initrd"), "/assets/objects/r.ramdisk");
  EXPECT_EQ(valueOf(args, "-append"), "console=hvc0 rdinit=/init panic=1");
  EXPECT_EQ(valueOf(args, "-nic"), "none");
  EXPECT_TRUE(has(args, "virtio-rng-pci,id=rng0"));
  // The exact match also shows that no log file is added while the console descriptor keeps its
  // default of -1.
  EXPECT_TRUE(has(args, "stdio,id=console0,signal=off"));
  EXPECT_TRUE(has(args, "virtconsole,chardev=console0,id=port0"));
  EXPECT_TRUE(has(args, "socket,id=monitor,fd=3"));
  EXPECT_FALSE(has(args, "-bios"));
  EXPECT_FALSE(has(args, "-netdev"));
  EXPECT_FALSE(has(args, "-drive"));
  EXPECT_NE(valueOf(args, "-sandbox").find("spawn=deny"), std::string::npos);
}

TEST(QemuCommandLine, KvmUsesTheHostProcessorAndFirmwareIsPassedOn) {
  const auto args = qemuArguments(linuxGuest(), QemuLaunch{QemuAccelerator::kvm, "/fw/qboot.rom", 3, true});
  EXPECT_EQ(valueOf(args, "-accel"), "kvm");
  EXPECT_EQ(valueOf(args, "-cpu"), "host");
  EXPECT_EQ(valueOf(args, "-bios"), "/fw/qboot.rom");
}

TEST(QemuCommandLine, ConsoleCopyGoesToTheGivenDescriptorOnly) {
  QemuLaunch launch;
  launch.consoleLogDescriptor = 4;
  const auto args = qemuArguments(linuxGuest(), launch);
  EXPECT_TRUE(has(args, "stdio,id=console0,signal=off,logfile=/dev/fd/4"));
  EXPECT_EQ(std::count_if(args.begin(), args.end(),
                          [](const std::string& a) { return a.find("logfile") != std::string::npos; }),
            1);

  // The descriptor is still 4, but with no console port there is no console text to attach the log
  // to.
  Configuration withoutConsole = linuxGuest();
  withoutConsole.consolePorts.clear();
  for (const std::string& arg : qemuArguments(withoutConsole, launch))
    EXPECT_EQ(arg.find("logfile"), std::string::npos) << arg;
}

TEST(QemuCommandLine, NetworkOnlyForConfiguredDevices) {
  Configuration c = linuxGuest();
  // One default-made device is enough, because the arguments depend on the number of devices and
  // not on their contents.
  c.networkDevices.resize(1);
  c.consolePorts.clear();
  c.entropyDeviceCount = 0;
  const auto args = qemuArguments(c, QemuLaunch{});
  EXPECT_FALSE(has(args, "-nic"));
  EXPECT_EQ(valueOf(args, "-netdev"), "user,id=net0");
  EXPECT_TRUE(has(args, "virtio-net-pci,netdev=net0"));
  // The monitor always brings a -chardev of its own, so the console's value is the part that has
  // to be missing.
  EXPECT_FALSE(has(args, "-chardev") && has(args, "stdio,id=console0,signal=off"));
  EXPECT_FALSE(has(args, "virtio-rng-pci,id=rng0"));
}

}  // namespace
}  // namespace platform::vm
