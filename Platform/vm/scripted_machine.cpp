/*
 * Imitates a virtual machine as a state machine in memory, moved by its owner's calls and by the
 * test's. An accepted start() or stop() enters a waiting state and keeps the completion;
 * completeStart() or completeStop(), posted automatically or called by the test, then settles the
 * state and runs it. Refusals and delegate notifications go through post(), so the owner hears
 * them from the queue and not inside its own call. Console bytes bypass the queue and use the
 * configured descriptors directly.
 */
#include "Platform/vm/scripted_machine.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::vm {
namespace {

VirtualMachineError invalidState(const char* operation) {
  return VirtualMachineError(VirtualMachineErrorCode::invalidState,
                             std::string("The virtual machine cannot ") + operation + " in its current state.");
}

}  // namespace

ScriptedMachine::ScriptedMachine(Configuration configuration, dispatch::Queue queue, Script script)
    : configuration_(std::move(configuration)),
      queue_(std::move(queue)),
      script_(std::move(script)),
      token_(std::make_shared<ScriptedMachine*>(this)) {}

ScriptedMachine::~ScriptedMachine() { token_.reset(); }

// Tasks hold the token weakly, so one that runs after the machine is gone does nothing, and a
// completion inside it is dropped. The lock keeps the token and not the machine, so the machine
// should be destroyed on its queue.
void ScriptedMachine::post(std::function<void(ScriptedMachine&)> task) {
  std::weak_ptr<ScriptedMachine*> token = token_;
  queue_.async([token, task = std::move(task)] {
    if (auto alive = token.lock()) task(**alive);
  });
}

bool ScriptedMachine::canStop() const {
  return script_.stoppable && (state_ == MachineState::running || state_ == MachineState::paused);
}

void ScriptedMachine::start(Completion completion) {
  // Recorded before the check, so a refused start counts as requested too.
  startRequested_ = true;
  if (!canStart()) {
    post([completion = std::move(completion)](ScriptedMachine&) {
      if (completion) completion(invalidState("start"));
    });
    return;
  }
  // Never cleared, which is what keeps canStart() false after the machine has stopped again.
  started_ = true;
  state_ = MachineState::starting;
  startCompletion_ = std::move(completion);
  if (script_.completeStartAutomatically) {
    post([](ScriptedMachine& machine) { machine.completeStart(machine.script_.startSucceeds); });
  }
}

void ScriptedMachine::completeStart(bool succeed) {
  if (state_ != MachineState::starting) return;
  state_ = succeed ? MachineState::running : MachineState::stopped;
  std::optional<VirtualMachineError> error;
  if (!succeed) error = VirtualMachineError(VirtualMachineErrorCode::startFailed, script_.startError);
  // The state is already settled and the field emptied when the completion runs, so it may call
  // back into the machine and cannot run twice.
  if (auto completion = std::exchange(startCompletion_, nullptr)) completion(error);
}

void ScriptedMachine::stop(Completion completion) {
  ++stopRequests_;
  if (!canStop()) {
    post([completion = std::move(completion)](ScriptedMachine&) {
      if (completion) completion(invalidState("stop"));
    });
    return;
  }
  state_ = MachineState::stopping;
  stopCompletion_ = std::move(completion);
  if (script_.completeStopAutomatically) post([](ScriptedMachine& machine) { machine.completeStop(); });
}

void ScriptedMachine::completeStop() {
  if (state_ != MachineState::stopping) return;
  std::optional<VirtualMachineError> error;
  if (script_.stopSucceeds) {
    state_ = MachineState::stopped;
  } else {
    // A failed stop puts the machine back to running, so the owner can try again.
    state_ = MachineState::running;
    error = VirtualMachineError(VirtualMachineErrorCode::stopFailed, script_.stopError);
  }
  if (auto completion = std::exchange(stopCompletion_, nullptr)) completion(error);
}

bool ScriptedMachine::requestStop() {
  if (!canRequestStop()) return false;
  // Only counts the press. The state stays running until the test lets the guest react, for
  // instance with guestPowersOff().
  ++powerButtonPresses_;
  return true;
}

bool ScriptedMachine::guestWrite(std::string_view bytes) {
  if (configuration_.consolePorts.empty()) return false;
  const int fd = configuration_.consolePorts.front().writeDescriptor;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part: if 4 of 10 bytes go out, the next round sends the remaining 6. A
    // false result can therefore follow a partial write.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const std::string& ScriptedMachine::guestInput() {
  if (configuration_.consolePorts.empty()) return input_;
  const int fd = configuration_.consolePorts.front().readDescriptor;
  char buffer[16384];
  for (;;) {
    // The host's end may be blocking; only what is there now is taken.
    pollfd probe{fd, POLLIN, 0};
    // The zero timeout makes poll return at once. A closed pipe with nothing left in it reports no
    // POLLIN and ends the loop as well.
    if (::poll(&probe, 1, 0) <= 0 || (probe.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    input_.append(buffer, static_cast<std::size_t>(n));
  }
  return input_;
}

void ScriptedMachine::guestPowersOff() {
  // The state changes at once but the notification is queued, so an owner can see stopped before
  // its delegate is told.
  state_ = MachineState::stopped;
  post([](ScriptedMachine& machine) {
    if (auto delegate = machine.delegate_.lock()) delegate->guestDidStopVirtualMachine(machine);
  });
}

void ScriptedMachine::failWithError(const std::string& description) {
  state_ = MachineState::error;
  // The text is copied into the task, because the caller's string may be gone when it runs.
  post([description](ScriptedMachine& machine) {
    if (auto delegate = machine.delegate_.lock()) {
      delegate->virtualMachineDidStopWithError(
          machine, VirtualMachineError(VirtualMachineErrorCode::stoppedWithError, description));
    }
  });
}

void ScriptedBackend::validate(const Configuration& configuration) const {
  validateCommonRules(configuration);
  if (validationError) throw VirtualMachineError(VirtualMachineErrorCode::invalidConfiguration, *validationError);
}

std::unique_ptr<VirtualMachine> ScriptedBackend::make(const Configuration& configuration,
                                                      const dispatch::Queue& queue) {
  // Throws before anything is recorded, so a refused configuration changes neither the count nor
  // the last machine.
  validate(configuration);
  auto machine = std::make_unique<ScriptedMachine>(configuration, queue, script);
  last_ = machine.get();
  ++made_;
  return machine;
}

}  // namespace platform::vm
