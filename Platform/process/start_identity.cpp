#include "Platform/process/start_identity.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/process/process_status.h"

namespace platform::process {
namespace {

// Boot time in whole seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<std::uint64_t> bootTimeFromProcStat() {
  std::FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return std::nullopt;
  std::optional<std::uint64_t> result;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, file) > 0) {
    if (std::strncmp(line, "btime ", 6) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(line + 6, &end, 10);
    if (errno == 0 && end != line + 6) result = value;
    break;
  }
  std::free(line);
  std::fclose(file);
  return result;
}

// The kernel's "btime" is the whole seconds of the wall clock's offset from the boot clock, so
// the two clocks give it exactly whenever their reads settle its whole seconds; that is a few
// calls that never enter the kernel instead of reading a file of hundreds of lines (a start
// identity is taken on every check of a process). The file stays the answer when they cannot.
std::optional<std::uint64_t> bootTimeSeconds() {
  timespec wallBefore{}, boot{}, wallAfter{};
  if (::clock_gettime(CLOCK_REALTIME, &wallBefore) == 0 && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0 &&
      ::clock_gettime(CLOCK_REALTIME, &wallAfter) == 0) {
    if (const auto seconds = detail::wholeSecondsBetween(wallBefore, boot, wallAfter)) return seconds;
  }
  return bootTimeFromProcStat();
}

std::uint64_t ticksPerSecond() {
  static const std::uint64_t ticks = [] {
    const long value = ::sysconf(_SC_CLK_TCK);
    return value > 0 ? static_cast<std::uint64_t>(value) : std::uint64_t{100};
  }();
  return ticks;
}

std::optional<StartIdentity> identityFromStatus(pid_t pid, const ProcessStatus& status) {
  const auto boot = bootTimeSeconds();
  if (!boot) return std::nullopt;
  const std::uint64_t hz = ticksPerSecond();
  return StartIdentity{
      pid,
      *boot + status.startTicks / hz,
      (status.startTicks % hz) * 1'000'000 / hz,
  };
}

}  // namespace

namespace detail {

std::optional<std::uint64_t> wholeSecondsBetween(const timespec& wallBefore, const timespec& boot,
                                                 const timespec& wallAfter) {
  constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * nanosecondsPerSecond + t.tv_nsec;
  };
  // Each clock rounds its reading on its own, so a microsecond either side of the reads must
  // share their whole seconds too.
  constexpr std::int64_t margin = 1'000;
  const std::int64_t first = nanoseconds(wallBefore) - nanoseconds(boot) - margin;
  const std::int64_t last = nanoseconds(wallAfter) - nanoseconds(boot) + margin;
  // A wall clock set back between the reads, or one set before the boot clock's start, settles
  // nothing.
  if (first < 0 || last < first + 2 * margin) return std::nullopt;
  if (first / nanosecondsPerSecond != last / nanosecondsPerSecond) return std::nullopt;
  return static_cast<std::uint64_t>(first / nanosecondsPerSecond);
}

}  // namespace detail

std::optional<StartIdentity> startIdentity(pid_t pid) {
  const auto status = readProcessStatus(pid);
  if (!status || status->hasExited()) return std::nullopt;
  return identityFromStatus(pid, *status);
}

std::optional<StartIdentity> unreapedChildStartIdentity(pid_t pid) {
  const auto status = readProcessStatus(pid);
  if (!status) return std::nullopt;
  return identityFromStatus(pid, *status);
}

}  // namespace platform::process
