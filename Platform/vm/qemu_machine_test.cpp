#include "Platform/vm/qemu_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "Platform/dispatch/run_loop.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/test_guest_image.h"

namespace platform::vm {
namespace {

using dispatch::RunLoop;
using testing::builtGuestImage;
using testing::childProcesses;
using testing::kvmFailingEmulator;
using Acceleration = QemuBackend::Acceleration;

constexpr std::string_view kEmulator = "/usr/bin/qemu-system-x86_64";

// The stops are counted and not just flagged, so a notification delivered twice shows up as 2.
struct RecordingDelegate : VirtualMachineDelegate {
  int guestStops = 0;
  std::optional<VirtualMachineError> error;
  void guestDidStopVirtualMachine(VirtualMachine&) override { ++guestStops; }
  void virtualMachineDidStopWithError(VirtualMachine&, const VirtualMachineError& e) override { error = e; }
};

// One QEMU machine on the main queue with its console on two pipes.
class QemuMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs and has to cope with a
    // machine that was never made.
    if (!QemuBackend().isSupported()) GTEST_SKIP() << kEmulator << " is not installed";
    input_ = process::makePipe().value();
    output_ = process::makePipe().value();
    // The fixture keeps the write end open too, so an empty pipe never reports end of file.
    // Without this flag console() would block in read as soon as it had drained the pipe.
    ASSERT_TRUE(process::setNonBlocking(output_.readEnd.get()));
  }

  void TearDown() override {
    // The machine has to go before the count. No run loop turns between the two lines, so its
    // destructor must have killed and reaped the emulator by the time it returns.
    machine_.reset();
    EXPECT_TRUE(childProcesses().empty()) << "an emulator process was left behind";
  }

  // The console port carries plain descriptor numbers that input_ and output_ still own, so both
  // pipes must stay open for as long as the machine may use them.
  Configuration configuration(const std::string& kernel, const std::string& ramdisk,
                              const std::string& commandLine = "console=hvc0 rdinit=/init panic=1") {
    Configuration c;
    c.bootLoader = {kernel, ramdisk, commandLine};
    c.cpuCount = 1;
    // Bytes: 512 shifted left by 20 is 536,870,912, that is 512 MiB.
    c.memorySize = 512ull << 20;
    c.consolePorts = {{input_.readEnd.get(), output_.writeEnd.get()}};
    // The newline on each side makes the marker count only as a whole line, not as part of a
    // longer one.
    c.consoleReady = [](std::string_view console) { return console.find("\nKIVO_READY_V2\n") != console.npos; };
    c.entropyDeviceCount = 1;
    return c;
  }

  // The delegate is set before the start, so no notification can come too early for it. The
  // machine gets only a weak reference, and delegate_ in the fixture is what keeps the object
  // alive.
  void start(const Configuration& c) {
    machine_ = backend_.make(c, dispatch::mainQueue());
    machine_->setDelegate(delegate_);
    machine_->start([this](std::optional<VirtualMachineError> error) {
      started_ = true;
      startError_ = std::move(error);
    });
  }

  // Takes whatever the pipe holds now and returns everything read since the last freshMachine(),
  // so a marker split between two reads is still found. The loop ends when the read finds nothing
  // more, which on this non-blocking descriptor is an error result and not a wait.
  const std::string& console() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(output_.readEnd.get(), buffer, sizeof buffer)) > 0) console_.append(buffer, n);
    return console_;
  }

  // In short slices: the console is read by the predicate itself, which no task wakes.
  bool runUntil(const std::function<bool()>& done, int seconds = 90) {
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), done);
    }
    // Asked once more after the loop, so a condition that came true during the last slice counts
    // as met even though the deadline has passed.
    return done();
  }

  // Back to the state before any machine, for a table of cases.
  void freshMachine() {
    // The order matters: the machine uses the descriptors of the old pipes, and assigning new
    // pipes closes those. The machine therefore goes first, and its processes are checked while
    // nothing else has changed.
    machine_.reset();
    ASSERT_TRUE(childProcesses().empty());
    input_ = process::makePipe().value();
    output_ = process::makePipe().value();
    ASSERT_TRUE(process::setNonBlocking(output_.readEnd.get()));
    // A new object and not a reset one, so the counts start from zero and nothing still aimed at
    // the old delegate can reach them.
    delegate_ = std::make_shared<RecordingDelegate>();
    started_ = false;
    startError_.reset();
    console_.clear();
  }

  // The stand-in of a host whose KVM device opens (here /dev/null stands for it) and whose
  // hypervisor cannot run the guest, or ("working") can; `variant` names the stand-in's way
  // (see kvmFailingEmulator).
  void useBrokenKvm(Acceleration acceleration, const std::string& variant = "") {
    // Replaces the fixture's backend, so it has to be called before start(), which makes the
    // machine from whatever backend_ holds at that moment.
    QemuBackend::Options options;
    options.emulatorPath = kvmFailingEmulator(variant);
    // This device opens for reading and writing on an ordinary Linux host, so the automatic choice
    // takes the racing path even where there is no KVM.
    options.kvmDevice = "/dev/null";
    options.acceleration = acceleration;
    backend_ = QemuBackend(options);
    ASSERT_TRUE(backend_.isSupported()) << options.emulatorPath;
  }

  QemuBackend backend_;
  process::Pipe input_;
  process::Pipe output_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  // Declared after the pipes, so it is also destroyed before them if TearDown has not already
  // reset it.
  std::unique_ptr<VirtualMachine> machine_;
  // Set when the start's completion has run, whether it succeeded or failed; startError_ tells
  // which.
  bool started_ = false;
  std::optional<VirtualMachineError> startError_;
  std::string console_;
};

TEST_F(QemuMachineTest, StartFailureCarriesTheEmulatorsMessage) {
  // The missing kernel's path serves as a fingerprint: finding it in the description shows that
  // the emulator's own message was passed on and not replaced by a general one.
  start(configuration("/nonexistent/kernel", ""));
  ASSERT_TRUE(runUntil([this] { return started_; }, 30));
  ASSERT_TRUE(startError_.has_value());
  EXPECT_EQ(startError_->code(), VirtualMachineErrorCode::startFailed);
  EXPECT_NE(startError_->description().find("/nonexistent/kernel"), std::string::npos) << startError_->what();
  EXPECT_EQ(machine_->state(), MachineState::stopped);
  // The state is stopped again, as before the start, so the state alone does not tell an owner
  // whether a machine can be started.
  EXPECT_FALSE(machine_->canStart()) << "a machine starts once";
}

TEST_F(QemuMachineTest, OperationsOutsideTheirStateAreRefused) {
  // Made but never started, so there is nothing to stop and no process is needed for the refusal.
  machine_ = backend_.make(configuration("/nonexistent/kernel", ""), dispatch::mainQueue());
  EXPECT_FALSE(machine_->canStop());
  std::optional<VirtualMachineError> stopError;
  machine_->stop([&](std::optional<VirtualMachineError> error) { stopError = std::move(error); });
  // The refusal comes through the completion, so the run loop has to turn. A completion without an
  // error would leave stopError empty and fail here after 10 seconds.
  ASSERT_TRUE(runUntil([&] { return stopError.has_value(); }, 10));
  EXPECT_EQ(stopError->code(), VirtualMachineErrorCode::invalidState);
}

TEST_F(QemuMachineTest, ForcedKvmThatCannotRunTheGuestFailsWithTheKvmError) {
  // With KVM forced there is no emulation attempt beside it, so the error can only come from the
  // KVM attempt.
  useBrokenKvm(Acceleration::kvm);
  ASSERT_EQ(backend_.launch().accelerator, QemuAccelerator::kvm);
  // The stand-in hangs after its message, as the real emulator does: only the message ends it.
  start(configuration("/nonexistent/kernel", ""));
  ASSERT_TRUE(runUntil([this] { return started_; }, 30)) << "the KVM failure was not recognised";
  ASSERT_TRUE(startError_.has_value());
  EXPECT_EQ(startError_->code(), VirtualMachineErrorCode::startFailed);
  // Compared in full, so any other output of the emulator that slipped into the description would
  // fail the case.
  EXPECT_EQ(startError_->description(), "The virtual machine failed to start: KVM internal error. Suberror: 1");
  EXPECT_EQ(machine_->state(), MachineState::stopped);
}

TEST_F(QemuMachineTest, RaceThatNeitherAttemptCanStartReportsTheEmulationsError) {
  useBrokenKvm(Acceleration::automatic);
  ASSERT_EQ(backend_.launch().accelerator, QemuAccelerator::kvm);
  start(configuration("/nonexistent/kernel", ""));
  ASSERT_TRUE(runUntil([this] { return started_; }, 30));
  ASSERT_TRUE(startError_.has_value()) << "a machine that cannot start under either accelerator reported a start";
  EXPECT_EQ(startError_->code(), VirtualMachineErrorCode::startFailed);
  EXPECT_NE(startError_->description().find("/nonexistent/kernel"), std::string::npos)
      << "the error is the emulation attempt's: " << startError_->what();
  // No attempt won, so neither console may be passed on and the pipe must be empty.
  EXPECT_EQ(console(), "") << "the KVM attempt's console noise reached the owner";
}

// KORVANE_VM_ACCELERATOR, set for one case and restored afterwards.
class AcceleratorSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned. An
    // unset variable leaves saved_ without a value, which TearDown keeps apart from one that was
    // set to empty text.
    if (const char* value = std::getenv(QemuBackend::acceleratorVariable)) saved_ = value;
  }
  void TearDown() override {
    if (saved_)
      ::setenv(QemuBackend::acceleratorVariable, saved_->c_str(), 1);
    else
      ::unsetenv(QemuBackend::acceleratorVariable);
  }
  std::optional<std::string> saved_;
};

TEST_F(AcceleratorSettingTest, NamesTheAcceleratorOrMakesEveryConfigurationInvalid) {
  // The expected automatic choice depends on the host, so it is worked out with the same default
  // device that the backend's default options name.
  const QemuAccelerator automatic = kvmUsable() ? QemuAccelerator::kvm : QemuAccelerator::tcg;
  struct Case {
    const char* value;                           // nullptr: unset
    std::optional<QemuAccelerator> accelerator;  // none: refused
  };
  // Names must match exactly: "KVM" fails on its case and "tcg " on its trailing space, while
  // empty text counts as unset.
  for (const Case& c : {Case{nullptr, automatic}, Case{"", automatic}, Case{"auto", automatic},
                        Case{"kvm", QemuAccelerator::kvm}, Case{"tcg", QemuAccelerator::tcg}, Case{"KVM", std::nullopt},
                        Case{"tcg ", std::nullopt}, Case{"hvf", std::nullopt}}) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    if (c.value == nullptr)
      ::unsetenv(QemuBackend::acceleratorVariable);
    else
      ::setenv(QemuBackend::acceleratorVariable, c.value, 1);
    // Built inside the loop, after the variable is set, because the default constructor is what
    // takes the accelerator from the environment.
    QemuBackend backend;
    Configuration configuration;
    // No machine is made from this configuration. It only has to satisfy the other rules, so that
    // the variable alone decides whether validate() throws.
    configuration.bootLoader = {"/boot/kernel", "", "console=hvc0"};
    configuration.memorySize = 512ull << 20;
    if (c.accelerator) {
      EXPECT_EQ(backend.launch().accelerator, *c.accelerator);
      EXPECT_NO_THROW(backend.validate(configuration));
    } else {
      try {
        backend.validate(configuration);
        // Reached only when validate() returns normally, which for a refused value is the failure.
        ADD_FAILURE() << "accepted";
      } catch (const VirtualMachineError& error) {
        EXPECT_EQ(error.code(), VirtualMachineErrorCode::invalidConfiguration);
        EXPECT_NE(error.description().find("KORVANE_VM_ACCELERATOR must be auto, kvm or tcg"), std::string::npos)
            << error.what();
      }
    }
  }
}

using GuestVMQemuMachineTest = QemuMachineTest;

TEST_F(GuestVMQemuMachineTest, RaceKeepsTheAttemptThatGetsReadyAndLeavesNoOtherProcess) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  // The KVM attempt writes console noise and reports its failure before its monitor is up,
  // reports it after (the machine already runs), stays silent, or works.
  struct Case {
    std::string variant;
    QemuAccelerator winner;
  };
  // With "silent", for example, the KVM attempt never shows the marker, so emulation reaches it
  // first and tcg is expected. Only "working" lets KVM win.
  for (const Case& c : {Case{"", QemuAccelerator::tcg}, Case{"stopped", QemuAccelerator::tcg},
                        Case{"silent", QemuAccelerator::tcg}, Case{"working", QemuAccelerator::kvm}}) {
    SCOPED_TRACE("stand-in variant \"" + c.variant + "\"");
    freshMachine();
    useBrokenKvm(Acceleration::automatic, c.variant);
    ASSERT_EQ(backend_.launch().accelerator, QemuAccelerator::kvm) << "the stand-in is asked for KVM first";
    start(configuration(image->kernel, image->ramdisk));
    ASSERT_TRUE(runUntil([this] { return started_; }));
    ASSERT_FALSE(startError_.has_value()) << startError_->what();
    // A completed start only means that an emulator answered its monitor, which can happen before
    // the race is decided. The marker in the owner's pipe is the sign that there is a winner, so
    // the checks below wait for it.
    ASSERT_TRUE(runUntil([this] { return console().find("\nKIVO_READY_V2\n") != std::string::npos; }));
    // The owner sees its ready point only once the other attempt is reaped, and nothing of it.
    EXPECT_EQ(childProcesses().size(), 1u) << "the losing attempt is still there";
    // Equality and not a search: a single byte from the losing attempt would fail it.
    EXPECT_EQ(console(), "\nKIVO_READY_V2\n");
    EXPECT_EQ(runningAccelerator(*machine_), c.winner);
    EXPECT_EQ(machine_->state(), MachineState::running);

    bool stopped = false;
    machine_->stop([&](std::optional<VirtualMachineError> error) {
      EXPECT_FALSE(error.has_value());
      stopped = true;
    });
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    EXPECT_TRUE(childProcesses().empty());
    // The owner asked for this stop and hears of it through the completion, so the delegate must
    // stay silent.
    EXPECT_EQ(delegate_->guestStops, 0);
    EXPECT_FALSE(delegate_->error.has_value());
  }
}

TEST_F(GuestVMQemuMachineTest, BootsToTheReadyMarkerAndStopsWithoutLeavingAProcess) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  // Uses the default backend, so the accelerator depends on the host and on the environment
  // variable. That is why the case checks below only that one is reported, not which.
  start(configuration(image->kernel, image->ramdisk));
  ASSERT_TRUE(runUntil([this] { return started_; }));
  ASSERT_FALSE(startError_.has_value()) << startError_->what();
  EXPECT_EQ(machine_->state(), MachineState::running);
  ASSERT_TRUE(runUntil([this] { return console().find("\nKIVO_READY_V2\n") != std::string::npos; }));
  EXPECT_EQ(childProcesses().size(), 1u) << "whatever accelerator lost is gone";
  EXPECT_TRUE(runningAccelerator(*machine_).has_value());
  EXPECT_EQ(console(), "\nKIVO_READY_V2\n") << "nothing but the marker: the boot log stays off the console";

  ASSERT_TRUE(machine_->canStop());
  bool stopped = false;
  machine_->stop([&](std::optional<VirtualMachineError> error) {
    EXPECT_FALSE(error.has_value());
    stopped = true;
  });
  ASSERT_TRUE(runUntil([&] { return stopped; }));
  EXPECT_EQ(machine_->state(), MachineState::stopped);
  EXPECT_TRUE(childProcesses().empty());
  EXPECT_EQ(delegate_->guestStops, 0) << "no notification after the owner's own stop";
}

TEST_F(GuestVMQemuMachineTest, GuestThatPanicsStopsByItself) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  // The init program named here is meant to be missing, so the kernel panics, and panic=1 has it
  // reboot one second later. The machine must report that as a stop by the guest.
  start(configuration(image->kernel, image->ramdisk, "console=hvc0 rdinit=/absent panic=1"));
  // An error ends the wait as well, so a wrong outcome fails at the next check and not after the
  // full 90 seconds.
  ASSERT_TRUE(runUntil([this] { return delegate_->guestStops > 0 || delegate_->error.has_value(); }));
  EXPECT_EQ(delegate_->guestStops, 1);
  EXPECT_EQ(machine_->state(), MachineState::stopped);
}

TEST_F(GuestVMQemuMachineTest, DestroyingARacingMachineEndsBothAttempts) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  useBrokenKvm(Acceleration::automatic, "silent");
  start(configuration(image->kernel, image->ramdisk));
  // The run loop has not turned since start(), so both processes must have been created inside
  // that call.
  ASSERT_EQ(childProcesses().size(), 2u) << "both attempts run until one is ready";
  // Destroys the machine while no attempt has won yet, the moment when there are two process
  // groups to end.
  machine_.reset();
  EXPECT_TRUE(childProcesses().empty());
}

TEST_F(GuestVMQemuMachineTest, GuestThatPanicsUnderEmulationEndsTheRaceWithItsStop) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  // A KVM attempt that never speaks does not outlive the emulation's verdict on the guest.
  useBrokenKvm(Acceleration::automatic, "silent");
  start(configuration(image->kernel, image->ramdisk, "console=hvc0 rdinit=/absent panic=1"));
  ASSERT_TRUE(runUntil([this] { return delegate_->guestStops > 0 || delegate_->error.has_value(); }));
  EXPECT_EQ(delegate_->guestStops, 1);
  // The attempt that decided the machine's end is still reported after its process is gone.
  EXPECT_EQ(runningAccelerator(*machine_), QemuAccelerator::tcg);
  EXPECT_TRUE(childProcesses().empty());
}

TEST_F(GuestVMQemuMachineTest, DestroyingARunningMachineEndsItsProcess) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  // With tcg chosen there is no race, so exactly one child is expected from the start.
  useBrokenKvm(Acceleration::tcg);  // one attempt
  start(configuration(image->kernel, image->ramdisk));
  ASSERT_TRUE(runUntil([this] { return started_; }));
  EXPECT_EQ(childProcesses().size(), 1u);
  machine_.reset();
  EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
}  // namespace platform::vm
