// Pipes for talking to child processes: both ends close-on-exec and owned by a UniqueFd,
// so a child only ever sees the ends that a spawn maps onto its standard descriptors.
// writeWithoutSigpipe lets a writer learn that the reader has gone (EPIPE) instead of
// being killed by SIGPIPE; Linux has no per-descriptor switch for that.
#pragma once

#include <cstddef>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::process {

struct Pipe {
  fs::UniqueFd readEnd;
  fs::UniqueFd writeEnd;
};

// pipe2(O_CLOEXEC).
fs::Result<Pipe> makePipe();

// Adds O_NONBLOCK to the descriptor's status flags.
fs::Status setNonBlocking(int fd);

// One write(2) of up to `size` bytes (EINTR retried). Returns the count written, which may
// be short. When the reading side is closed the result is EPIPE and no SIGPIPE is left
// pending or delivered, whatever the process's SIGPIPE disposition.
fs::Result<std::size_t> writeWithoutSigpipe(int fd, const void* data, std::size_t size);

}  // namespace platform::process
