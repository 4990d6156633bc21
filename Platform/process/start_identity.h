// The start identity of a process: its pid plus the moment it started, in seconds and
// microseconds since the Unix epoch. A pid is reused after its process is reaped; the start
// time tells the new process from the old one, so it is compared before a pid is signalled.
//
// Computed in integers from the start time in clock ticks (/proc/<pid>/stat) plus the boot
// time (/proc/stat btime, taken from the clocks whenever they settle it), so it is identical on
// every read while the process lives. Only a step of the system clock between two reads can
// change it, and then the two reads differ, which callers treat as "not the same process" (the
// safe answer).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>

namespace platform::process {

struct StartIdentity {
  pid_t pid = 0;
  std::uint64_t seconds = 0;       // whole seconds since 1970-01-01T00:00:00Z
  std::uint64_t microseconds = 0;  // 0 ... 999,999

  friend bool operator==(const StartIdentity&, const StartIdentity&) = default;
};

// The identity of a living process; none for pid < 1, a process that does not exist, or one
// that has exited (a zombie awaiting its reaping included).
std::optional<StartIdentity> startIdentity(pid_t pid);

// The identity of a child of this process that has not been reaped yet, also once it has
// exited: until it is reaped its pid stays its own and its start time stays readable, so a
// child that ends at once still has the identity it started with. None for pid < 1 or a process
// that does not exist.
std::optional<StartIdentity> unreapedChildStartIdentity(pid_t pid);

namespace detail {
// The whole seconds of the wall clock's offset from the boot clock, when every offset from
// wallBefore - boot to wallAfter - boot has the same whole seconds; none when the reads straddle
// a second's edge of it or the wall clock went back between them.
std::optional<std::uint64_t> wholeSecondsBetween(const timespec& wallBefore, const timespec& boot,
                                                 const timespec& wallAfter);
}  // namespace detail

}  // namespace platform::process
