// A catalog command's child: spawned in a new session (so it leads its own process group and
// everything it starts can be signalled as one group), three pipes for its standard streams,
// nothing else inherited, an explicit sorted environment; then supervised and torn down. Every
// signal is preceded by a re-read of the child's start identity, so a pid that now names
// another process is never signalled; the teardown reports how cleanly the child and its group
// went away (observed, hardStopped or unresolved).
//
//   auto spawned = spawnChild(executable, arguments, environment, cwd.get(), in, out, err);
//   controller->install(process, childIdentity(pid), group, std::move(input));
//   RunnerCancellationCleanup cleanup = controller->terminate();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_process_identity.h"
#include "KivoProtocol/runner/runner_lease.h"
#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace brannic {

using SupervisionClock = std::chrono::steady_clock;

inline constexpr auto kSupervisionPollInterval = std::chrono::milliseconds(20);
inline constexpr auto kGracefulStopPeriod = std::chrono::seconds(1);
inline constexpr auto kForcedStopWait = std::chrono::milliseconds(350);
inline constexpr auto kGroupEmptyWait = std::chrono::milliseconds(350);

// Why a spawn failed; `description()` is the sentence a result carries.
struct RunnerHostSpawnError {
  enum class Kind { setupFailed, spawnFailed };
  Kind kind = Kind::spawnFailed;
  std::string text;      // setupFailed
  int errorNumber = 0;   // spawnFailed

  std::string description() const;
};

// One spawned child. Reaping is serialised by the wait lock; the status is recorded exactly
// once by whichever call reaps: the exit code, 128 + N for a death by signal N, 255 for a stop
// report, 1 when waitpid fails.
class RunnerHostSpawnedProcess {
 public:
  explicit RunnerHostSpawnedProcess(pid_t pid) : pid_(pid) {}

  pid_t processIdentifier() const { return pid_; }
  // Non-blocking reap; true while the child has not been reaped.
  bool isRunning();
  // Reaps, waiting at most until `deadline`; true once the status is recorded.
  bool waitForExitUntil(SupervisionClock::time_point deadline);
  std::optional<int> status() const;

 private:
  pid_t pid_;
  mutable std::mutex waitLock_;
  std::optional<int> status_;
};

// The decoded form of a raw wait status.
int exitStatusFromWaitStatus(int waitStatus) noexcept;

struct RunnerHostProcessGroup {
  pid_t leaderPID = 0;
  pid_t processGroupID = 0;
  friend bool operator==(const RunnerHostProcessGroup&, const RunnerHostProcessGroup&) = default;
};

// The child's own group, recorded only when the child leads a group of its own pid (> 1).
std::optional<RunnerHostProcessGroup> ownProcessGroup(pid_t pid);

// True when the group may still hold a living process (a failed listing counts as members).
bool processGroupHasMembers(const RunnerHostProcessGroup& group);
// True when the group became empty before `deadline` (one last look after it).
bool waitForProcessGroupExit(const RunnerHostProcessGroup& group, SupervisionClock::time_point deadline);

// The write end of the child's standard-input pipe: one owner, closed exactly once. Writes
// are non-blocking and happen under the channel's lock, so a close from another thread never
// races a write onto a reused descriptor number.
class ChildInputChannel {
 public:
  // Takes the write end and makes it non-blocking (the child's read end is another file
  // description and keeps blocking reads).
  explicit ChildInputChannel(platform::fs::UniqueFd writeEnd);

  // Writes what the pipe takes now (at most `bytes`): the count, EAGAIN when full, EPIPE when
  // the reader is gone, EBADF once closed.
  platform::fs::Result<std::size_t> writeSome(std::string_view bytes);
  // Waits up to `timeout` for room in the pipe (or for the channel to close).
  void waitWritable(std::chrono::milliseconds timeout) const;
  void close();
  bool isClosed() const;

 private:
  mutable std::mutex lock_;
  platform::fs::UniqueFd writeEnd_;
};

// Spawns `executable` (absolute) with `arguments` after it, exactly `environment` (sorted
// NAME=value entries), in the directory open on `directory`, with the three descriptors as its
// standard streams. The caller keeps every descriptor it passed.
// With a deadline, a child that has not reached its exec by then is killed and reaped, and the
// spawn fails with ETIMEDOUT.
std::variant<std::shared_ptr<RunnerHostSpawnedProcess>, RunnerHostSpawnError> spawnChild(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment, int directory, int standardInput, int standardOutput,
    int standardError, std::optional<SupervisionClock::time_point> deadline = std::nullopt);

// Supervision state of one child, shared by the supervising thread, the cancellation handler
// and the input writer. The lock guards the fields and is never held while signalling,
// waiting or closing.
class RunnerHostChildController {
 public:
  void install(std::shared_ptr<RunnerHostSpawnedProcess> process, std::optional<RunnerHostChildIdentity> identity,
               std::optional<RunnerHostProcessGroup> group, std::shared_ptr<ChildInputChannel> input);

  // Closes the child's standard input once; later calls do nothing.
  void closeInput();
  // SIGKILL to the group (force), or SIGTERM to the group and the child, after the identity
  // check; nothing for a child that is gone or whose identity changed.
  void signal(bool force);
  // Marks the cancellation and sends the graceful signal.
  void requestCancellation();
  bool cancellationRequested() const;
  // Tears the child and its group down; never notNeeded.
  ostrel::RunnerCancellationCleanup terminate();

 private:
  struct Snapshot {
    std::shared_ptr<RunnerHostSpawnedProcess> process;
    std::optional<RunnerHostChildIdentity> identity;
    std::optional<RunnerHostProcessGroup> group;
  };
  Snapshot snapshot() const;
  static bool identityStillMatches(const Snapshot& state);
  static ostrel::RunnerCancellationCleanup stopGroup(const Snapshot& state);

  mutable std::mutex lock_;
  std::shared_ptr<RunnerHostSpawnedProcess> process_;
  std::optional<RunnerHostChildIdentity> identity_;
  std::optional<RunnerHostProcessGroup> group_;
  std::shared_ptr<ChildInputChannel> input_;
  bool cancellationRequested_ = false;
};

}  // namespace brannic
