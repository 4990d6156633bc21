/*
 * Drives a scripted in-process machine through start, console traffic, a refused forced stop and
 * endings that come from the guest side. The fixture attaches one end of each of two pipes to the
 * console and keeps the other ends, so a test plays the host. Completions and delegate calls
 * arrive through the main queue, so a test calls drain() after an operation before it checks what
 * they left behind.
 */
#include "Platform/vm/scripted_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/dispatch/run_loop.h"
#include "Platform/process/pipe.h"

namespace platform::vm {
namespace {

struct Recorder : VirtualMachineDelegate {
  int guestStops = 0;
  std::string error;
  void guestDidStopVirtualMachine(VirtualMachine&) override { ++guestStops; }
  void virtualMachineDidStopWithError(VirtualMachine&, const VirtualMachineError& e) override { error = e.what(); }
};

class ScriptedMachineTest : public ::testing::Test {
 protected:
  ScriptedMachineTest() : input_(process::makePipe().value()), output_(process::makePipe().value()) {
    Configuration c;
    c.bootLoader = {"/k", "/r", ""};
    c.memorySize = 256ull << 20;
    c.consolePorts = {{input_.readEnd.get(), output_.writeEnd.get()}};
    machine_ = backend_.make(c, dispatch::mainQueue());
    machine_->setDelegate(recorder_);
  }

  ScriptedMachine& scripted() { return *backend_.lastMachine(); }

  // Runs the main run loop on the test's own thread until a deadline 30 ms ahead. Completions run
  // inside this call, which is why they can capture a test's locals by reference.
  void drain() { dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(30)); }

  // The pipes and the backend are declared before the machine and so outlive it: the configuration
  // carries bare descriptor numbers that the pipes own.
  process::Pipe input_;
  process::Pipe output_;
  ScriptedBackend backend_;
  std::unique_ptr<VirtualMachine> machine_;
  // The machine holds its delegate weakly, so this pointer is what keeps the recorder alive during
  // a test.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(ScriptedMachineTest, StartsOnItsQueueAndCarriesConsoleBytesBothWays) {
  bool started = false;
  machine_->start([&](std::optional<VirtualMachineError> error) { started = !error; });
  EXPECT_EQ(machine_->state(), MachineState::starting);
  EXPECT_FALSE(started) << "completions run on the queue, not inside start()";
  drain();
  ASSERT_TRUE(started);
  EXPECT_EQ(machine_->state(), MachineState::running);

  ASSERT_TRUE(scripted().guestWrite("from guest"));
  char buffer[32];
  // "from guest" is 10 bytes; no terminating NUL travels through the pipe.
  EXPECT_EQ(::read(output_.readEnd.get(), buffer, sizeof buffer), 10);
  ASSERT_EQ(::write(input_.writeEnd.get(), "to guest", 8), 8);
  EXPECT_EQ(scripted().guestInput(), "to guest");
}

TEST_F(ScriptedMachineTest, UnstoppableMachineRefusesAForcedStop) {
  backend_.script.stoppable = false;
  // The old machine lives until the assignment, so the configuration reference taken from it stays
  // valid while the new one is made. The new machine has no delegate.
  machine_ = backend_.make(scripted().configuration(), dispatch::mainQueue());
  machine_->start(nullptr);
  drain();
  EXPECT_FALSE(machine_->canStop());
  std::optional<VirtualMachineError> stopError;
  machine_->stop([&](std::optional<VirtualMachineError> error) { stopError = error; });
  drain();
  ASSERT_TRUE(stopError.has_value());
  EXPECT_EQ(stopError->code(), VirtualMachineErrorCode::invalidState);
  EXPECT_EQ(machine_->state(), MachineState::running);
}

TEST_F(ScriptedMachineTest, GuestPowerOffAndFailureReachTheDelegate) {
  machine_->start(nullptr);
  drain();
  scripted().guestPowersOff();
  drain();
  EXPECT_EQ(recorder_->guestStops, 1);
  EXPECT_EQ(machine_->state(), MachineState::stopped);
  // The machine has already stopped here, yet the error is still expected to reach the delegate.
  scripted().failWithError("broken");
  drain();
  EXPECT_EQ(recorder_->error, "broken");
}

}  // namespace
}  // namespace platform::vm
