// Starting a child process with posix_spawn, isolated the same way every time: a new session
// (so it leads its own process group), the three standard descriptors mapped from the given
// descriptors and every other descriptor closed, SIGTERM and SIGPIPE at their default action
// with an empty signal mask, an explicit environment and an absolute executable path.
//
//   SpawnRequest request{.executable = "/bin/ls", .arguments = {"-l"},
//                        .environment = {"LANG=C"}, .workingDirectory = dirFd,
//                        .standardOutput = outPipe.writeEnd.get()};
//   SpawnResult spawned = spawnProcess(request);
//   if (spawned.ok()) ... spawned.pid ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

struct SpawnRequest {
  // Absolute path of the program; it is run as given, never searched for in PATH.
  std::string executable;
  // The arguments after the program: the child's argv is the executable path followed by these.
  std::vector<std::string> arguments;
  // The child's whole environment, "NAME=value" entries in the order the child sees them.
  // Nothing of the parent's environment is passed unless it is listed here.
  std::vector<std::string> environment;
  // Directory descriptor the child starts in; -1 keeps the parent's working directory.
  int workingDirectory = -1;
  // Descriptors mapped onto the child's 0, 1 and 2; -1 gives the child /dev/null there.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // When set, the spawn itself is bounded: a child that has not loaded its executable by then
  // (one stopped between its creation and its exec, say) is killed and reaped, and the spawn
  // fails with ETIMEDOUT. Without it the spawn waits for the exec however long it takes.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
  // When set, the child cannot outlive its parent, however the parent ends (SIGKILL included): a
  // parent-death signal (SIGKILL) is set in the child between its creation and its exec, and a
  // child whose parent is already gone by then ends at once. The signal follows the thread that
  // spawns, so spawn from a thread that lives as long as the child is wanted (the supervising
  // thread); the deadline is then kept without a helper thread. The child's own children are
  // not covered.
  bool endWithParent = false;
};

// The step of the spawn that failed, so callers can name it in their own words.
enum class SpawnStage {
  request,              // relative executable path or a NUL inside a text (error EINVAL)
  prepareFileActions,   // posix_spawn_file_actions_init
  bindDescriptors,      // working directory and standard descriptor actions
  closeDescriptors,     // closing every other descriptor in the child
  prepareAttributes,    // posix_spawnattr_init
  configureAttributes,  // session, signal defaults and signal mask
  spawn,                // posix_spawn itself; the error is the exec error (ENOENT, EACCES, ...)
};

struct SpawnFailure {
  SpawnStage stage;
  int code = 0;  // errno value
  friend bool operator==(const SpawnFailure&, const SpawnFailure&) = default;
};

struct SpawnResult {
  pid_t pid = -1;                       // valid when ok()
  std::optional<SpawnFailure> failure;  // set when the child was not started
  bool ok() const noexcept { return !failure.has_value(); }
};

// Starts the child. Returns once the executable has been loaded (or failed to load), or at the
// request's deadline; the caller keeps ownership of every descriptor it passed and closes its
// copies afterwards.
SpawnResult spawnProcess(const SpawnRequest& request);

// The bounded wait of spawnProcess, with the step that creates the child given: `spawn` runs on
// a thread of its own, so the only child that thread ever has is the one it creates, and that
// child is the one killed when `deadline` passes. For tests that need a child which never
// reaches its exec.
SpawnResult spawnWithDeadline(const std::function<SpawnResult()>& spawn,
                              std::chrono::steady_clock::time_point deadline);

// The calling process's environment as "NAME=value" entries, for callers that choose to
// hand it on to a child explicitly.
std::vector<std::string> currentEnvironment();

}  // namespace platform::process
