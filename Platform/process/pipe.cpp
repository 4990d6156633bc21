#include "Platform/process/pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform::process {

fs::Result<Pipe> makePipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return fs::lastError("pipe2");
  return Pipe{fs::UniqueFd(ends[0]), fs::UniqueFd(ends[1])};
}

fs::Status setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fs::lastError("fcntl(F_GETFL)");
  if ((flags & O_NONBLOCK) != 0) return fs::Status::success();
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fs::lastError("fcntl(F_SETFL)");
  return fs::Status::success();
}

fs::Result<std::size_t> writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
  // SIGPIPE for a pipe write is directed at the writing thread: block it here, and if the
  // write raised it, take it off the thread's pending set before unblocking. A SIGPIPE
  // that was already pending belongs to someone else and is left alone.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previousMask;
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask); rc != 0) {
    return fs::SysError{"pthread_sigmask", rc};
  }
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  const int writeError = errno;

  if (written < 0 && writeError == EPIPE && !alreadyPending) {
    const timespec noWait{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  if (written < 0) return fs::SysError{"write", writeError};
  return static_cast<std::size_t>(written);
}

}  // namespace platform::process
