/*
 * Wraps kill for one process or one group, checking the id's range before the call because kill
 * gives zero and negative ids wider meanings.
 */
#include "Platform/process/process_signal.h"

#include <signal.h>

#include <cerrno>

namespace platform::process {

fs::Status signalProcess(pid_t pid, int signal) {
  if (pid < 1) return fs::SysError{"kill", EINVAL};
  if (::kill(pid, signal) != 0) return fs::lastError("kill");
  return fs::Status::success();
}

fs::Status signalProcessGroup(pid_t group, int signal) {
  // Group 1 would turn into kill(-1, ...), so the lowest id accepted is 2.
  if (group < 2) return fs::SysError{"kill", EINVAL};
  if (::kill(-group, signal) != 0) return fs::lastError("kill");
  return fs::Status::success();
}

}  // namespace platform::process
