// In-process machines for tests of the machines' clients: no emulator, no guest, no waiting.
// The test plays the guest and the hypervisor: it writes console output, reads what the host
// sent, powers the guest off or fails the machine, and decides whether and when start and stop
// complete, so grace periods, machines that cannot be stopped and starts that fail late are
// all reachable. Completions and notifications run on the machine's queue, like a real one's;
// console bytes written by the test are in the attached descriptor before any notification
// that follows them is posted.
//
//   auto backend = std::make_shared<ScriptedBackend>();
//   backend->script.completeStartAutomatically = false;
//   ... client makes and starts a machine through the backend ...
//   backend->lastMachine()->guestWrite("\nREADY\n");
//   backend->lastMachine()->completeStart();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/vm/virtual_machine.h"

namespace platform::vm {

class ScriptedMachine : public VirtualMachine {
 public:
  struct Script {
    bool startSucceeds = true;
    std::string startError = "The virtual machine failed to start: scripted failure.";
    bool completeStartAutomatically = true;  // false: start waits for completeStart()
    bool stoppable = true;                   // false: canStop() stays false
    bool stopSucceeds = true;
    std::string stopError = "The virtual machine could not be stopped: scripted failure.";
    bool completeStopAutomatically = true;  // false: stop waits for completeStop()
  };

  ScriptedMachine(Configuration configuration, dispatch::Queue queue, Script script);
  ~ScriptedMachine() override;

  MachineState state() const override { return state_; }
  bool canStart() const override { return state_ == MachineState::stopped && !started_; }
  bool canStop() const override;
  bool canRequestStop() const override { return state_ == MachineState::running; }
  void start(Completion completion) override;
  void stop(Completion completion) override;
  bool requestStop() override;
  void setDelegate(std::weak_ptr<VirtualMachineDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::size_t networkDeviceCount() const override { return configuration_.networkDevices.size(); }
  std::size_t directorySharingDeviceCount() const override { return configuration_.directorySharingDevices.size(); }

  // --- the test's side; call on the machine's queue ---

  // Completes a pending start: running, or stopped with `error` (the script's start error
  // when `succeed` is false and no error is given).
  void completeStart(bool succeed = true);
  // Completes a pending forced stop as the script says.
  void completeStop();
  void setStoppable(bool stoppable) { script_.stoppable = stoppable; }

  // Writes console output as the guest; false when the descriptor refused it.
  bool guestWrite(std::string_view bytes);
  // Everything the host has written to the guest so far (read without blocking).
  const std::string& guestInput();
  // The guest powers off: the machine stops and the delegate hears guestDidStop.
  void guestPowersOff();
  // The machine fails while running: state error, and the delegate hears the error.
  void failWithError(const std::string& description);

  bool startRequested() const { return startRequested_; }
  int stopRequests() const { return stopRequests_; }
  int powerButtonPresses() const { return powerButtonPresses_; }
  const Configuration& configuration() const { return configuration_; }

 private:
  void post(std::function<void(ScriptedMachine&)> task);

  Configuration configuration_;
  dispatch::Queue queue_;
  Script script_;
  MachineState state_ = MachineState::stopped;
  bool started_ = false;
  bool startRequested_ = false;
  int stopRequests_ = 0;
  int powerButtonPresses_ = 0;
  Completion startCompletion_;
  Completion stopCompletion_;
  std::weak_ptr<VirtualMachineDelegate> delegate_;
  std::string input_;
  std::shared_ptr<ScriptedMachine*> token_;
};

class ScriptedBackend : public VirtualMachineBackend {
 public:
  bool supported = true;
  std::optional<std::string> validationError;  // validate() refuses with this description
  ScriptedMachine::Script script;              // given to every machine made

  bool isSupported() const override { return supported; }
  void validate(const Configuration& configuration) const override;
  std::unique_ptr<VirtualMachine> make(const Configuration& configuration, const dispatch::Queue& queue) override;

  // The machine made last, while its owner keeps it; null before the first.
  ScriptedMachine* lastMachine() const { return last_; }
  int machinesMade() const { return made_; }

 private:
  ScriptedMachine* last_ = nullptr;
  int made_ = 0;
};

}  // namespace platform::vm
