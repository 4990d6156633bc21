// Where the runner service that korvane starts writes what it prints: the systemd journal when
// one runs (a stream under the identifier "ostrel"), else the file
// $XDG_STATE_HOME/korvane/ostrel.log (default ~/.local/state), kept bounded: a file that has
// reached kServiceLogLimit when a service starts is moved to ostrel.log.1, replacing the one
// before, so the two together hold at most about twice the limit plus one run's output.
//
//   spec.openLog = [] { return openServiceLog(); };
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/fs/unique_fd.h"

namespace korvane {

inline constexpr std::int64_t kServiceLogLimit = 1 << 20;

// The log file's path under the environment's state directory; nothing when neither
// XDG_STATE_HOME nor HOME names an absolute path.
std::optional<std::string> serviceLogFile();

// Where a service started now would write: the journal, else the log file.
std::optional<std::string> serviceLogPlace();

// A descriptor for the service's standard output and error: the journal's stream socket when
// it answers, else the log file (its directories made private as needed, the file 0600 and
// appended to). Invalid when neither can be opened: the service then writes to /dev/null.
platform::fs::UniqueFd openServiceLog();

// The same, with the journal's stream socket and the file named; for tests.
platform::fs::UniqueFd openServiceLog(const std::string& journalStream, const std::optional<std::string>& file,
                                      std::int64_t limit = kServiceLogLimit);

}  // namespace korvane
