/*
 * Looks up processes through /proc: one function collects the directory names that are pids, the
 * other reads one file of a given pid. Neither reports errors, so a caller cannot tell a failure
 * from an empty result.
 */
#include "Platform/process/process_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "Platform/fs/unique_fd.h"

namespace platform::process {

std::vector<pid_t> listProcesses() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name has to be a number: "self" fails to parse, and a name like "12x" stops before
    // its end.
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  return pids;
}

std::string readProcessFile(pid_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0 && errno == EINTR) continue;
    // What was read so far is dropped too, so a caller never gets part of a file.
    if (count < 0) return {};  // ESRCH: the process ended while it was read
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace platform::process
