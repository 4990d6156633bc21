/*
 * Guards the armed fault and its optional action with one mutex, so a hook that finds its own
 * fault takes and disarms it in a single step.
 */
#include "Ostrel/service/mutation_test_fault.h"

namespace ostrel {

void WorkspaceMutationTestFaultSeam::arm(std::optional<WorkspaceMutationTestFault> fault) {
  const std::lock_guard lock(mutex_);
  configured_ = fault;
  action_ = nullptr;
}

void WorkspaceMutationTestFaultSeam::armAction(WorkspaceMutationTestFault fault, std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  configured_ = fault;
  action_ = std::move(action);
}

void WorkspaceMutationTestFaultSeam::runIfArmed(WorkspaceMutationTestFault fault) {
  std::function<void()> action;
  {
    const std::lock_guard lock(mutex_);
    if (configured_ != fault) return;
    configured_.reset();
    action = std::move(action_);
    action_ = nullptr;
  }
  // Runs after the lock is released, since an action that arms or queries this seam would
  // otherwise block on the mutex its own thread holds.
  if (action) action();
}

std::optional<WorkspaceMutationTestFault> WorkspaceMutationTestFaultSeam::armed() const {
  const std::lock_guard lock(mutex_);
  return configured_;
}

bool WorkspaceMutationTestFaultSeam::consume(WorkspaceMutationTestFault fault) {
  const std::lock_guard lock(mutex_);
  if (configured_ != fault) return false;
  configured_.reset();
  return true;
}

}  // namespace ostrel
