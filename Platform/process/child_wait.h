// Reaping children: a non-blocking look, a blocking wait and a wait bounded by a deadline,
// all retrying EINTR. A process descriptor (pidfd) turns "this process has ended" into a
// readable descriptor, for waiting in poll or in a dispatch readability source.
//
// Reaping is exactly-once: whoever reaps first gets the status; later calls get ECHILD.
// Callers that reap one child from several threads serialise the calls themselves.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::process {

struct WaitResult {
  enum class State {
    running,  // not ended yet (or the deadline passed first)
    reaped,   // ended and reaped now; `status` holds the raw wait status (WIFEXITED, ...)
    failed,   // waitpid failed: `error` holds the errno (ECHILD: not a child, or reaped already)
  };
  State state = State::running;
  int status = 0;
  int error = 0;
};

// waitpid(pid, WNOHANG).
WaitResult pollExit(pid_t pid);

// waitpid(pid, 0): blocks until the child ends.
WaitResult waitExit(pid_t pid);

// Waits for the child to end until `deadline`, then takes one last non-blocking look.
// Sleeps in poll(2) on a process descriptor, so it returns as soon as the child ends.
WaitResult waitExitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline);

// A process descriptor for `pid` (pidfd_open, close-on-exec); it becomes readable when the
// process ends. Works for any process the caller can see, not only children.
fs::Result<fs::UniqueFd> openProcessDescriptor(pid_t pid);

}  // namespace platform::process
