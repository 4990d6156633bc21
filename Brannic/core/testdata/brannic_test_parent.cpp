// A stand-in for the host application in the runner host's process tests: starts the program
// named by its first argument as its direct child (the remaining arguments follow), reports the
// child's pid as the first line of its own standard output ("pid <n>\n"), relays its own
// standard input to the child's and the child's standard output to its own, and exits with the
// child's status (128 + N for a death by signal N). Standard error is shared.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Platform/fs/unique_fd.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    auto written = platform::process::writeWithoutSigpipe(fd, data, size);
    if (!written || *written == 0) return false;
    data += *written;
    size -= *written;
  }
  return true;
}

// Copies `from` to `to` until end of file or a failed write.
void relay(int from, int to) {
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    if (!writeAll(to, buffer, static_cast<std::size_t>(count))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto input = platform::process::makePipe();
  auto output = platform::process::makePipe();
  if (!input || !output) return 3;
  platform::process::SpawnRequest request;
  request.executable = argv[1];
  request.arguments.assign(argv + 2, argv + argc);
  request.environment = platform::process::currentEnvironment();
  request.standardInput = input->readEnd.get();
  request.standardOutput = output->writeEnd.get();
  request.standardError = STDERR_FILENO;
  const platform::process::SpawnResult spawned = platform::process::spawnProcess(request);
  if (!spawned.ok()) return 4;
  input->readEnd.reset();
  output->writeEnd.reset();

  const std::string line = "pid " + std::to_string(spawned.pid) + "\n";
  if (!writeAll(STDOUT_FILENO, line.data(), line.size())) return 5;

  const int childInput = input->writeEnd.release();
  std::thread([childInput] {
    relay(STDIN_FILENO, childInput);
    ::close(childInput);
  }).detach();
  relay(output->readEnd.get(), STDOUT_FILENO);

  int status = 0;
  while (::waitpid(spawned.pid, &status, 0) < 0) {
    if (errno != EINTR) return 6;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fflush(nullptr);
  ::_exit(code);
}
