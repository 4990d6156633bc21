#include "Platform/process/start_identity.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/process/process_status.h"

namespace platform::process {
namespace {

// Boot time in whole seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<std::uint64_t> bootTimeSeconds() {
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
