// Other processes' /proc entries, for finding a process by what it runs: the pids listed now
// and one whole file of a pid (its command line, its environment). Listing races with exits by
// nature, so a process that ends meanwhile reads as empty rather than as an error; never throws.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// The pids in /proc at the moment of the call, the caller's own included.
std::vector<pid_t> listProcesses();

// The whole of /proc/<pid>/<name> ("cmdline", "environ", ...); empty when the process has ended
// or the file cannot be read.
std::string readProcessFile(pid_t pid, std::string_view name);

}  // namespace platform::process
