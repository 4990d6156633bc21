/*
 * Checks which configurations the QEMU backend accepts, and how its emulator settings affect
 * support and launch. The configuration tests start from one that passes and change one thing, so
 * a refusal can be put down to that change. refusal() turns the outcome into text, empty for
 * acceptance, and no machine is made or started.
 */
#include "Platform/vm/virtual_machine.h"

#include <gtest/gtest.h>

#include <functional>

#include "Platform/vm/qemu_machine.h"

namespace platform::vm {
namespace {

// Must itself pass validate(); otherwise the cases that expect a refusal would succeed whatever
// they changed.
Configuration valid() {
  Configuration c;
  c.bootLoader = {"/k", "/r", "console=hvc0"};
  c.cpuCount = 1;
  c.memorySize = 512ull << 20;
  c.consolePorts = {{0, 1}};
  c.entropyDeviceCount = 1;
  return c;
}

// Changes a fresh copy, so cases cannot affect one another. An unexpected error code fails the
// test but the description is still returned; an exception of another type escapes to the test.
std::string refusal(const std::function<void(Configuration&)>& change, const VirtualMachineBackend& backend) {
  Configuration c = valid();
  change(c);
  try {
    backend.validate(c);
    return "";
  } catch (const VirtualMachineError& error) {
    EXPECT_EQ(error.code(), VirtualMachineErrorCode::invalidConfiguration);
    return error.description();
  }
}

TEST(VirtualMachineConfiguration, CommonRules) {
  QemuBackend qemu;
  EXPECT_EQ(refusal([](Configuration&) {}, qemu), "");
  // The numbers sit just outside the limits: 0 and 65 processors against 1 to 64, and 127 MiB
  // against 128. The NUL text is built with an explicit length of 3, since a plain literal would
  // be cut to "a" and accepted.
  const struct {
    std::function<void(Configuration&)> change;
    const char* why;
  } cases[] = {
      {[](Configuration& c) { c.cpuCount = 0; }, "no processor"},
      {[](Configuration& c) { c.cpuCount = 65; }, "too many processors"},
      {[](Configuration& c) { c.memorySize = 127ull << 20; }, "too little memory"},
      {[](Configuration& c) { c.memorySize = (512ull << 20) + 1; }, "memory not whole MiB"},
      {[](Configuration& c) { c.bootLoader.kernelPath = "kernel"; }, "relative kernel"},
      {[](Configuration& c) { c.bootLoader.initialRamdiskPath = "ramdisk"; }, "relative ramdisk"},
      {[](Configuration& c) { c.bootLoader.commandLine = std::string("a\0b", 3); }, "NUL in the command line"},
      {[](Configuration& c) {
         c.consolePorts = {{-1, 1}};
       },
       "console without a descriptor"},
      {[](Configuration& c) { c.entropyDeviceCount = -1; }, "negative entropy devices"},
  };
  // Proves that a case is refused, not which rule refused it.
  for (const auto& c : cases) EXPECT_NE(refusal(c.change, qemu), "") << c.why;
}

TEST(VirtualMachineConfiguration, QemuBackendLimits) {
  QemuBackend qemu;
  // The starting configuration already has one port, so this makes two. Its descriptors satisfy
  // the common rules, which leaves the refusal to the backend's own limits.
  EXPECT_NE(refusal([](Configuration& c) { c.consolePorts.push_back({2, 3}); }, qemu), "");
  EXPECT_NE(refusal([](Configuration& c) { c.storageDevices.push_back({"/disk.img", true}); }, qemu), "");
  EXPECT_NE(refusal([](Configuration& c) { c.directorySharingDevices.push_back({"/src", "src", true}); }, qemu), "");
  EXPECT_EQ(refusal([](Configuration& c) { c.networkDevices.resize(1); }, qemu), "");
}

TEST(VirtualMachineConfiguration, QemuBackendNeedsAnExecutableEmulator) {
  // An absolute path to a missing file and a bare program name both count as unsupported.
  EXPECT_FALSE(QemuBackend({"/nonexistent/qemu-system-x86_64", "", QemuBackend::Acceleration::tcg}).isSupported());
  EXPECT_FALSE(QemuBackend({"qemu-system-x86_64", "", QemuBackend::Acceleration::tcg}).isSupported());
  EXPECT_EQ(QemuBackend({"/bin/true", "/fw.rom", QemuBackend::Acceleration::kvm}).launch().accelerator,
            QemuAccelerator::kvm);
}

}  // namespace
}  // namespace platform::vm
