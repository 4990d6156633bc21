/*
 * Forks a child, sets up its process group, priority, descriptors and signals, and loads the
 * emulator in it. Whatever needs memory, such as the argument and environment texts, is prepared
 * in spawnEmulator() before the fork, because the child may not allocate. Parent and child share a
 * close-on-exec pipe: a successful exec closes it and the parent reads end of file, while a failed
 * step sends its errno through failChild().
 */
#include "Platform/vm/qemu_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "Platform/fs/unique_fd.h"

namespace platform::vm::detail {
namespace {

constexpr int kMappedDescriptors = 5;  // 0, 1, 2, the control socket and the console's copy
constexpr int kScratchFloor = 64;      // duplicates made above every mapped number

// The pointers lead into the given strings, which must stay alive and unchanged until exec. The
// final null marks the end of the list for execve.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything below runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void failChild(int reportFd) {
  // Saved first, because the write may change errno.
  const int error = errno;
  ssize_t ignored = ::write(reportFd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Marks the descriptors and does not close them, since the report pipe has to work until exec.
// Where close_range refuses, each number is marked singly, up to 4096 if the system names no
// limit.
void markOthersCloseOnExec() {
  if (::syscall(SYS_close_range, kMappedDescriptors, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = kMappedDescriptors; fd < (limit > 0 ? limit : 4096); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void runChild(const std::array<int, kMappedDescriptors>& sources, int reportFd, pid_t parent, int niceness,
                           const char* executable, char* const* argv, char* const* envp) {
  if (::setpgid(0, 0) != 0) failChild(reportFd);
  // Set before exec, so every thread the emulator starts inherits it.
  if (niceness != 0 && ::setpriority(PRIO_PROCESS, 0, niceness) != 0) failChild(reportFd);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(reportFd);
  // The death signal covers only a parent that ends after the prctl call. One that ended between
  // fork and prctl shows up here as a changed parent.
  if (::getppid() != parent) ::_exit(127);  // the owner already ended

  // Lift every source above the mapped numbers first, so that no dup2 overwrites a source
  // that a later one still needs.
  std::array<int, kMappedDescriptors> lifted{};
  for (int i = 0; i < kMappedDescriptors; ++i) {
    lifted[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, kScratchFloor);
    if (lifted[i] < 0) failChild(reportFd);
  }
  for (int i = 0; i < kMappedDescriptors; ++i) {
    // A descriptor made by dup2 does not carry close-on-exec, so 0 to 4 survive the exec while the
    // lifted copies vanish with it.
    if (::dup2(lifted[i], i) < 0) failChild(reportFd);
  }
  markOthersCloseOnExec();

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Ignored signals and the blocked mask would otherwise pass through exec to the emulator. The
  // calls for SIGKILL and SIGSTOP fail, which changes nothing.
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir("/") != 0) failChild(reportFd);
  ::execve(executable, argv, envp);
  failChild(reportFd);
}

}  // namespace

fs::Result<pid_t> spawnEmulator(const EmulatorSpawn& spawn) {
  if (spawn.executable.empty() || spawn.executable.front() != '/') return fs::SysError{"execve", EINVAL};
  fs::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return fs::lastError("open");
  const auto orNull = [&](int fd) { return fd >= 0 ? fd : null.get(); };
  const std::array<int, kMappedDescriptors> sources{orNull(spawn.standardInput), orNull(spawn.standardOutput),
                                                    orNull(spawn.standardError), orNull(spawn.control),
                                                    orNull(spawn.consoleLog)};

  std::vector<std::string> argvTexts{spawn.executable};
  argvTexts.insert(argvTexts.end(), spawn.arguments.begin(), spawn.arguments.end());
  std::vector<std::string> envTexts{"LANG=C", "LC_ALL=C"};
  std::vector<char*> argv = nullTerminated(argvTexts);
  std::vector<char*> envp = nullTerminated(envTexts);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fs::lastError("pipe2");
  fs::UniqueFd reportRead(report[0]);
  fs::UniqueFd reportWrite(report[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fs::lastError("fork");
  if (pid == 0) {
    runChild(sources, reportWrite.get(), parent, spawn.niceness, argvTexts[0].c_str(), argv.data(), envp.data());
  }

  // The parent's own copy must be closed, or the read below would never see end of file after a
  // successful exec.
  reportWrite.reset();
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  // A whole int means the child failed; zero bytes mean that exec closed the pipe.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return fs::SysError{"execve", childError};
  }
  return pid;
}

}  // namespace platform::vm::detail
