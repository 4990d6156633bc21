// The bounded, deadline-limited read of the runner host's standard input: the whole document
// up to end of file, at most `limit` bytes, before `deadline`. More than `limit` bytes (noticed
// as soon as byte limit + 1 arrives), no end of file in time, or a read or poll error: nothing.
//
//   auto bytes = readStandardInput(STDIN_FILENO, 524'288, steady_clock::now() + 5s);
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace brannic {

std::optional<std::string> readStandardInput(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline);

}  // namespace brannic
