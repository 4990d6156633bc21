// Sending a signal to one process or to a whole process group. Both refuse the targets that
// kill(2) would widen to other processes (pid 0 is the caller's own group, -1 every process
// the caller may signal), so a zero or stale id can never become a broadcast.
#pragma once

#include <sys/types.h>

#include "Platform/fs/sys_error.h"

namespace platform::process {

// kill(pid, signal) for pid >= 1; EINVAL for any other pid. ESRCH once the process is gone.
fs::Status signalProcess(pid_t pid, int signal);

// kill(-group, signal) for group >= 2; EINVAL for any other id. ESRCH once the group is empty.
fs::Status signalProcessGroup(pid_t group, int signal);

}  // namespace platform::process
