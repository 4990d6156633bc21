// The runner host's policy for a catalog command's child; the mechanism (own session, bounded
// capture, input feeding, identity-checked signals, group teardown) is the shared one in
// Platform/process/supervised_child.h. Here: the stop timings, the spawn-failure sentences, how a
// status and a teardown are reported, and the cancellation a SIGTERM to the runner host asks for.
//
//   auto controller = std::make_shared<RunnerHostChildController>(child);
//   controller->requestCancellation();           // from the signal handler's queue
//   RunnerCancellationCleanup cleanup = controller->terminate();
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KivoProtocol/runner/runner_lease.h"
#include "Platform/process/supervised_child.h"

namespace brannic {

using SupervisionClock = std::chrono::steady_clock;

inline constexpr auto kSupervisionPollInterval = std::chrono::milliseconds(20);
// SIGTERM, one second's grace, SIGKILL, then 350 ms for the child and 350 ms for its group.
inline constexpr platform::process::StopTimings kChildStopTimings{1, 0.35, 0.35};

// Why a spawn failed; `description()` is the sentence a result carries.
struct RunnerHostSpawnError {
  enum class Kind { setupFailed, spawnFailed };
  Kind kind = Kind::spawnFailed;
  std::string text;     // setupFailed
  int errorNumber = 0;  // spawnFailed

  static RunnerHostSpawnError of(const platform::process::SpawnFailure& failure);
  std::string description() const;
};

// The decoded form of a raw wait status: the exit code, 128 + N for a death by signal N, 255
// for a stop report.
int exitStatusFromWaitStatus(int waitStatus) noexcept;
// The status a result carries: the decoded status, 1 when waitpid failed, none for a child that
// has not ended.
std::optional<int> exitStatusOf(const platform::process::WaitResult& result) noexcept;

kivo::runner::RunnerCancellationCleanup cleanupOf(platform::process::Teardown teardown) noexcept;

// Cancellation state of one child, shared by the supervising thread and the cancellation
// handler.
class RunnerHostChildController {
 public:
  explicit RunnerHostChildController(std::shared_ptr<platform::process::SupervisedChild> child)
      : child_(std::move(child)) {}

  // Marks the cancellation and sends SIGTERM to the child and its group (after the identity
  // check; nothing for a child that is gone).
  void requestCancellation();
  bool cancellationRequested() const;
  // Tears the child and its group down; never notNeeded.
  kivo::runner::RunnerCancellationCleanup terminate();

 private:
  const std::shared_ptr<platform::process::SupervisedChild> child_;
  mutable std::mutex lock_;
  bool cancellationRequested_ = false;
};

}  // namespace brannic
