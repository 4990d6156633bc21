/*
 * Gives each end-to-end test a private directory tree and runs the bundle's programs inside it.
 * The two shorter run overloads feed the longest one, which wires up three pipes, spawns the
 * program, moves its input and output concurrently and then reaps it. The runtime directory does
 * double duty: it goes into each default environment and later serves as the mark by which a
 * session recognises its own processes. Cleanup relies on that mark to find services left running,
 * since their pids are never recorded.
 */
#include "tests/e2e/korvane_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/process/pipe.h"
#include "Platform/process/process_files.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"

#ifndef KORVANE_BUNDLE
#error "KORVANE_BUNDLE names the built application bundle (tests/e2e/CMakeLists.txt)"
#endif

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Signal 0 only probes the pid. EPERM means the process exists but may not be signalled, so it
// still counts as present.
bool processExists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

support::json::Value KorvaneRun::json() const {
  try {
    return support::json::parse(standardOutput);
  } catch (const std::exception& error) {
    // ADD_FAILURE is non-fatal, so the test carries on with the default Value returned below.
    ADD_FAILURE() << "not one JSON document: " << standardOutput << " (" << error.what() << ")";
    return {};
  }
}

KorvaneSession::KorvaneSession() {
  for (const std::string& directory : {home(), dataHome(), runtimeDirectory(), workspace(), root() + "/cache"}) {
    stdfs::create_directories(directory);
  }
  ::chmod(runtimeDirectory().c_str(), 0700);
}

KorvaneSession::~KorvaneSession() {
  // Runs in the destructor body because scratch_, which root() reads, is destroyed only after it.
  stopService();
  EXPECT_TRUE(sessionProcesses(ostrelExecutable()).empty()) << "the runner service outlived the session";
}

std::string KorvaneSession::bundle() { return KORVANE_BUNDLE; }
std::string KorvaneSession::korvaneExecutable() { return bundle() + "/Contents/MacOS/korvane"; }
std::string KorvaneSession::ostrelExecutable() {
  return bundle() + "/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel";
}
std::string KorvaneSession::brannicExecutable() {
  return bundle() + "/Contents/Helpers/Brannic.app/Contents/MacOS/brannic";
}
std::string KorvaneSession::marrowlyExecutable() {
  return bundle() + "/Contents/Helpers/Marrowly.app/Contents/MacOS/marrowly";
}
std::string KorvaneSession::pelloryExecutable() {
  return bundle() + "/Contents/PlugIns/Pellory.appex/Contents/MacOS/pellory";
}

std::vector<std::string> KorvaneSession::environment() const {
  // This is the whole environment, with nothing inherited from the test process.
  // sessionProcesses() depends on the XDG_RUNTIME_DIR entry.
  return {"HOME=" + home(),
          "XDG_DATA_HOME=" + dataHome(),
          "XDG_CACHE_HOME=" + root() + "/cache",
          "XDG_CONFIG_HOME=" + root() + "/config",
          "XDG_RUNTIME_DIR=" + runtimeDirectory(),
          "TMPDIR=" + root(),
          "PATH=/usr/bin:/bin"};
}

KorvaneRun KorvaneSession::run(const std::vector<std::string>& arguments, const std::string& input) const {
  return runProgram(korvaneExecutable(), arguments, input);
}

KorvaneRun KorvaneSession::runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                                      const std::string& input) const {
  return runProgram(executable, arguments, input, ProgramStreams{});
}

KorvaneRun KorvaneSession::runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                                      const std::string& input, const ProgramStreams& streams) const {
  KorvaneRun result;
  auto in = platform::process::makePipe();
  auto out = platform::process::makePipe();
  auto err = platform::process::makePipe();
  // Returning here, or after a failed spawn, leaves exitStatus at -1.
  if (!in || !out || !err) {
    ADD_FAILURE() << "no pipes";
    return result;
  }
  platform::process::SpawnRequest request;
  request.executable = executable;
  request.arguments = arguments;
  // A supplied environment replaces the session's list entirely; the two are not merged.
  request.environment = streams.environment.value_or(environment());
  request.standardInput = streams.standardInput >= 0 ? streams.standardInput : in->readEnd.get();
  request.standardOutput = streams.standardOutput >= 0 ? streams.standardOutput : out->writeEnd.get();
  request.standardError = err->writeEnd.get();
  const platform::process::SpawnResult spawned = platform::process::spawnProcess(request);
  if (!spawned.ok()) {
    ADD_FAILURE() << executable << " could not be started";
    return result;
  }
  // Held open until the program ends, so that a program reading it cannot end at its end.
  platform::fs::UniqueFd heldInput;
  if (streams.keepInputOpen) heldInput = std::move(in->writeEnd);
  // The parent must drop its copies of the child's ends. While it held a write end, readToEnd
  // would never see the end of the output. When the caller supplies standardOutput, closing this
  // one leaves the unused pipe without a writer, so its read ends at once.
  in->readEnd.reset();
  out->writeEnd.reset();
  err->writeEnd.reset();
  // Input, errors and output move at the same time, because a child blocked on one full pipe could
  // otherwise stall the parent on another. A failed write just ends the feeding, as a program may
  // exit without reading all its input.
  std::thread writer([&] {
    std::size_t offset = 0;
    while (offset < input.size()) {
      const auto written =
          platform::process::writeWithoutSigpipe(in->writeEnd.get(), input.data() + offset, input.size() - offset);
      if (!written || *written == 0) break;
      offset += *written;
    }
    in->writeEnd.reset();
  });
  std::thread errors([&] { result.standardError = platform::process::testing::readToEnd(err->readEnd.get()); });
  result.standardOutput = platform::process::testing::readToEnd(out->readEnd.get());
  writer.join();
  errors.join();
  int status = 0;
  // Reaping comes after the pipes are drained, since a child blocked on a full pipe would never
  // exit. A wait interrupted by a signal is retried.
  while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {}
  heldInput.reset();
  // Death by signal is reported the way shells do it: SIGKILL, 9, gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<int> KorvaneSession::sessionProcesses(const std::string& executable) const {
  std::error_code ignored;
  // The /proc exe link holds a resolved path, so the wanted one is resolved too. If that fails it
  // is empty and matches no process.
  const std::string wanted = stdfs::canonical(executable, ignored).string();
  const std::string marker = "XDG_RUNTIME_DIR=" + runtimeDirectory();
  std::vector<int> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    std::error_code error;
    const std::string exe = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error || exe != wanted) continue;
    const std::string environ = platform::process::readProcessFile(pid, "environ");
    std::size_t start = 0;
    // Walks the NUL-terminated entries and compares each one whole, so a runtime directory ending
    // in /run does not match one ending in /run2.
    for (std::size_t end; (end = environ.find('\0', start)) != std::string::npos; start = end + 1) {
      if (environ.compare(start, end - start, marker) == 0) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

void KorvaneSession::stopService() const {
  const std::vector<int> services = sessionProcesses(ostrelExecutable());
  // All services are signalled before any is waited for, so they shut down in parallel.
  for (int pid : services) ::kill(pid, SIGTERM);
  for (int pid : services) {
    // Each service gets up to five seconds from its turn in this loop; after SIGKILL the wait has
    // no limit.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (processExists(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (processExists(pid)) ::kill(pid, SIGKILL);
    while (processExists(pid)) std::this_thread::sleep_for(10ms);
  }
}

}  // namespace korvane::testing
