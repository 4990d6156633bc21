// What the kernel reports about one process in /proc/<pid>/stat: its state, parent, process
// group, session and start time in clock ticks since boot. Answers "none" for a pid with no
// such entry; never throws. Other processes' entries are read without any lock, so every
// answer describes a moment that may already have passed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::process {

struct ProcessStatus {
  pid_t pid = 0;
  char state = '?';  // R, S, D, T, t, Z (zombie: exited, not yet reaped), X (dead), ...
  pid_t parent = 0;
  pid_t processGroup = 0;
  pid_t session = 0;
  std::uint64_t startTicks = 0;  // start time in clock ticks after boot

  // True once the process has exited, whether or not it has been reaped.
  bool hasExited() const noexcept { return state == 'Z' || state == 'X' || state == 'x'; }
};

// Parses one /proc/<pid>/stat line. The command name may itself hold spaces and ')'.
std::optional<ProcessStatus> parseProcessStatus(std::string_view statLine);

// Reads /proc/<pid>/stat; none for pid < 1 or a process that does not exist.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);

// The parent of `pid`, or none when the process does not exist.
std::optional<pid_t> parentProcessId(pid_t pid);

// The parent of the calling process (getppid).
pid_t parentProcessId();

}  // namespace platform::process
