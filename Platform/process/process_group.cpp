/*
 * Answers which group a process is in through getpgid, and who is in a group by walking /proc and
 * reading each process's status. The walk is not an atomic snapshot, so processes may start or end
 * while it runs.
 */
#include "Platform/process/process_group.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

#include "Platform/process/process_status.h"

namespace platform::process {

std::optional<pid_t> processGroupOf(pid_t pid) {
  // getpgid(0) would answer for the caller instead.
  if (pid < 1) return std::nullopt;
  const pid_t group = ::getpgid(pid);
  if (group < 0) return std::nullopt;
  return group;
}

fs::Result<std::vector<pid_t>> processGroupMembers(pid_t group, ZombieMembers zombies) {
  std::vector<pid_t> members;
  // An id that names no group gives an empty list and not an error.
  if (group < 1) return members;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return fs::lastError("opendir");
  while (const dirent* entry = ::readdir(proc.get())) {
    const char* name = entry->d_name;
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    const auto [last, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || last != end || pid < 1) continue;  // not a process entry
    // A process that ends between the listing and this read is simply not a member.
    const auto status = readProcessStatus(pid);
    if (!status || status->processGroup != group) continue;
    if (zombies == ZombieMembers::excluded && status->hasExited()) continue;
    members.push_back(pid);
  }
  // readdir promises no order, so the ascending result comes from this sort.
  std::sort(members.begin(), members.end());
  return members;
}

}  // namespace platform::process
