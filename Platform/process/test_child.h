// For tests only: children to test against. runInForkedChild runs a check in a forked copy
// of the test process, so that process-wide changes (signal masks and dispositions, standard
// descriptors) never reach the other tests; the check reports through its exit status,
// 0 for success and otherwise the number of the step that failed. startWithPipes spawns a
// program with pipes on its standard input and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"

namespace platform::process::testing {

// Exit status of the child that ran `check`; 128 + N when it died of signal N.
inline int runInForkedChild(const std::function<int()>& check) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(60);  // a hung check ends the child, not the test run
    ::_exit(check());
  }
  const WaitResult result = waitExit(pid);
  if (result.state != WaitResult::State::reaped) return -1;
  if (WIFEXITED(result.status)) return WEXITSTATUS(result.status);
  return 128 + WTERMSIG(result.status);
}

// Reads until end of file.
inline std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// Reads up to and including the next "\n" (or to end of file).
inline std::string readLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    const ssize_t count = ::read(fd, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return line;
    line.push_back(c);
    if (c == '\n') return line;
  }
}

struct RunningChild {
  pid_t pid = -1;
  fs::UniqueFd input;   // write end of the child's standard input
  fs::UniqueFd output;  // read end of the child's standard output
};

// Spawns `executable` with pipes on 0 and 1 (standard error goes to /dev/null).
inline std::optional<RunningChild> startWithPipes(const std::string& executable, std::vector<std::string> arguments,
                                                  std::vector<std::string> environment = {}) {
  auto input = makePipe();
  auto output = makePipe();
  if (!input || !output) return std::nullopt;
  SpawnRequest request;
  request.executable = executable;
  request.arguments = std::move(arguments);
  request.environment = std::move(environment);
  request.standardInput = input->readEnd.get();
  request.standardOutput = output->writeEnd.get();
  const SpawnResult spawned = spawnProcess(request);
  if (!spawned.ok()) return std::nullopt;
  return RunningChild{spawned.pid, std::move(input->writeEnd), std::move(output->readEnd)};
}

}  // namespace platform::process::testing
