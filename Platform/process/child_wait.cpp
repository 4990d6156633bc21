/*
 * Waits for child processes through waitpid and reports each outcome as a WaitResult. pollExit and
 * waitExit differ only in the options they pass to one shared loop. waitExitUntil sleeps on a
 * process descriptor, or in short naps without one, and leaves the reaping to pollExit.
 */
#include "Platform/process/child_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace platform::process {
namespace {

WaitResult waitWithOptions(pid_t pid, int options) {
  // waitpid reads 0 and negative values as process groups or any child, which could reap a child
  // the caller did not mean.
  if (pid < 1) return WaitResult{WaitResult::State::failed, 0, EINVAL};
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, options);
    if (result == pid) return WaitResult{WaitResult::State::reaped, status, 0};
    if (result == 0) return WaitResult{WaitResult::State::running, 0, 0};
    if (errno != EINTR) return WaitResult{WaitResult::State::failed, 0, errno};
  }
}

// Milliseconds left until `deadline`, rounded up so a wait never ends before it.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Caps the value at what poll accepts, about 24 days; waitExitUntil loops, so a later deadline
  // still holds.
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

WaitResult pollExit(pid_t pid) { return waitWithOptions(pid, WNOHANG); }

WaitResult waitExit(pid_t pid) { return waitWithOptions(pid, 0); }

WaitResult waitExitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  WaitResult result = pollExit(pid);
  if (result.state != WaitResult::State::running) return result;

  auto descriptor = openProcessDescriptor(pid);
  if (!descriptor) {
    // No process descriptors (old kernel, seccomp): fall back to looking every 10 ms.
    while (result.state == WaitResult::State::running && std::chrono::steady_clock::now() < deadline) {
      // The last nap is shortened to the time left: with 25 ms to go it sleeps about 10, 10 and 5.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, millisecondsUntil(deadline))));
      result = pollExit(pid);
    }
    return result;
  }
  pollfd entry{descriptor->get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    // A timeout ends the loop only once the deadline has really passed. An interrupted poll goes
    // round again with the remaining time computed afresh.
    if (ready > 0 || (ready == 0 && millisecondsUntil(deadline) == 0)) break;
    if (ready < 0 && errno != EINTR) break;
  }
  return pollExit(pid);
}

fs::Result<fs::UniqueFd> openProcessDescriptor(pid_t pid) {
  if (pid < 1) return fs::SysError{"pidfd_open", EINVAL};
  // Process descriptors are always close-on-exec.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fs::lastError("pidfd_open");
  return fs::UniqueFd(static_cast<int>(fd));
}

}  // namespace platform::process
