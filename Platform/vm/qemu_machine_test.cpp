#include "Platform/vm/qemu_machine.h"

#include "Platform/dispatch/run_loop.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/test_guest_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace platform::vm {
namespace {

using dispatch::RunLoop;
using testing::builtGuestImage;
using testing::childProcesses;

constexpr std::string_view kEmulator = "/usr/bin/qemu-system-x86_64";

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
        if (!QemuBackend().isSupported()) GTEST_SKIP() << kEmulator << " is not installed";
        input_ = process::makePipe().value();
        output_ = process::makePipe().value();
        ASSERT_TRUE(process::setNonBlocking(output_.readEnd.get()));
    }

    void TearDown() override {
        machine_.reset();
        EXPECT_TRUE(childProcesses().empty()) << "an emulator process was left behind";
    }

    Configuration configuration(const std::string& kernel, const std::string& ramdisk,
                                const std::string& commandLine = "console=hvc0 rdinit=/init panic=1") {
        Configuration c;
        c.bootLoader = {kernel, ramdisk, commandLine};
        c.cpuCount = 1;
        c.memorySize = 512ull << 20;
        c.consolePorts = {{input_.readEnd.get(), output_.writeEnd.get()}};
        c.entropyDeviceCount = 1;
        return c;
    }

    void start(const Configuration& c) {
        machine_ = backend_.make(c, dispatch::mainQueue());
        machine_->setDelegate(delegate_);
        machine_->start([this](std::optional<VirtualMachineError> error) {
            started_ = true;
            startError_ = std::move(error);
        });
    }

    const std::string& console() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(output_.readEnd.get(), buffer, sizeof buffer)) > 0) console_.append(buffer, n);
        return console_;
    }

    // In short slices: the console is read by the predicate itself, which no task wakes.
    bool runUntil(const std::function<bool()>& done, int seconds = 90) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), done);
        }
        return done();
    }

    QemuBackend backend_;
    process::Pipe input_;
    process::Pipe output_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::unique_ptr<VirtualMachine> machine_;
    bool started_ = false;
    std::optional<VirtualMachineError> startError_;
    std::string console_;
};

TEST_F(QemuMachineTest, StartFailureCarriesTheEmulatorsMessage) {
    start(configuration("/nonexistent/kernel", ""));
    ASSERT_TRUE(runUntil([this] { return started_; }, 30));
    ASSERT_TRUE(startError_.has_value());
    EXPECT_EQ(startError_->code(), VirtualMachineErrorCode::startFailed);
    EXPECT_NE(startError_->description().find("/nonexistent/kernel"), std::string::npos) << startError_->what();
    EXPECT_EQ(machine_->state(), MachineState::stopped);
    EXPECT_FALSE(machine_->canStart()) << "a machine starts once";
}

TEST_F(QemuMachineTest, OperationsOutsideTheirStateAreRefused) {
    machine_ = backend_.make(configuration("/nonexistent/kernel", ""), dispatch::mainQueue());
    EXPECT_FALSE(machine_->canStop());
    std::optional<VirtualMachineError> stopError;
    machine_->stop([&](std::optional<VirtualMachineError> error) { stopError = std::move(error); });
    ASSERT_TRUE(runUntil([&] { return stopError.has_value(); }, 10));
    EXPECT_EQ(stopError->code(), VirtualMachineErrorCode::invalidState);
}

using GuestVMQemuMachineTest = QemuMachineTest;

TEST_F(GuestVMQemuMachineTest, BootsToTheReadyMarkerAndStopsWithoutLeavingAProcess) {
    const auto image = builtGuestImage();
    if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
    start(configuration(image->kernel, image->ramdisk));
    ASSERT_TRUE(runUntil([this] { return started_; }));
    ASSERT_FALSE(startError_.has_value()) << startError_->what();
    EXPECT_EQ(machine_->state(), MachineState::running);
    EXPECT_EQ(childProcesses().size(), 1u);
    ASSERT_TRUE(runUntil([this] { return console().find("\nKIVO_READY_V2\n") != std::string::npos; }));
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
    start(configuration(image->kernel, image->ramdisk, "console=hvc0 rdinit=/absent panic=1"));
    ASSERT_TRUE(runUntil([this] { return delegate_->guestStops > 0 || delegate_->error.has_value(); }));
    EXPECT_EQ(delegate_->guestStops, 1);
    EXPECT_EQ(machine_->state(), MachineState::stopped);
}

TEST_F(GuestVMQemuMachineTest, DestroyingARunningMachineEndsItsProcess) {
    const auto image = builtGuestImage();
    if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
    start(configuration(image->kernel, image->ramdisk));
    ASSERT_TRUE(runUntil([this] { return started_; }));
    EXPECT_EQ(childProcesses().size(), 1u);
    machine_.reset();
    EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
}  // namespace platform::vm
