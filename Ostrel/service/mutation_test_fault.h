// The broker's fault-injection seam: at most one armed one-shot fault, fired by the first hook
// that names it, so tests can make an operation fail at a chosen moment after it changed the
// disk. Nothing in the service arms it; unarmed, every hook passes without effect.
//
//   faults.arm(WorkspaceMutationTestFault::afterReplaceTruncate);
//   if (faults.consume(WorkspaceMutationTestFault::afterReplaceTruncate)) throw ...;  // once
#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

enum class WorkspaceMutationTestFault {
  afterCreateOpen,
  afterMkdirCreate,
  afterReplaceTruncate,
  afterAppendWrite,
  afterCopyDestinationOpen,
  afterCopyWrite,
  copySourceChanged,
  corruptCreateBeforeVerify,
  corruptReplaceBeforeVerify,
  corruptAppendBeforeVerify,
  corruptCopyBeforeVerify,
  // Reached once a change is verified, before it is reported: an armed action runs there.
  beforeAnswer,
};

class WorkspaceMutationTestFaultSeam {
 public:
  // Arms `fault`, replacing any armed one; nothing disarms.
  void arm(std::optional<WorkspaceMutationTestFault> fault);
  std::optional<WorkspaceMutationTestFault> armed() const;
  // True, and disarmed, when `fault` is the armed one.
  bool consume(WorkspaceMutationTestFault fault);

  // Arms `fault` with an action that runs, once, where the operation reaches it: tests move
  // directories there to replay a race at a chosen moment.
  void armAction(WorkspaceMutationTestFault fault, std::function<void()> action);
  // Runs and disarms the armed action when `fault` is the armed one.
  void runIfArmed(WorkspaceMutationTestFault fault);

 private:
  mutable std::mutex mutex_;
  std::optional<WorkspaceMutationTestFault> configured_;
  std::function<void()> action_;
};

}  // namespace ostrel
