#include "Platform/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/fs/unique_fd.h"

extern char** environ;

namespace platform::process {
namespace {

// Signals a child must not inherit as ignored: SIGTERM is how children are asked to stop,
// and a child that inherits an ignored SIGPIPE keeps running after its reader has gone.
constexpr std::array kDefaultedSignals{SIGTERM, SIGPIPE};

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool validRequest(const SpawnRequest& request) {
  if (request.executable.empty() || request.executable.front() != '/') return false;
  if (hasNul(request.executable)) return false;
  return std::none_of(request.arguments.begin(), request.arguments.end(), hasNul) &&
         std::none_of(request.environment.begin(), request.environment.end(), hasNul);
}

class FileActions {
 public:
  int init() {
    const int rc = ::posix_spawn_file_actions_init(&actions_);
    initialised_ = rc == 0;
    return rc;
  }
  ~FileActions() {
    if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialised_ = false;
};

class Attributes {
 public:
  int init() {
    const int rc = ::posix_spawnattr_init(&attributes_);
    initialised_ = rc == 0;
    return rc;
  }
  ~Attributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attributes_);
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool initialised_ = false;
};

std::vector<char*> nullTerminated(const std::vector<std::string>& texts, const std::string* first) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 2);
  // posix_spawn takes char* const[] for historical reasons; it does not write through them.
  if (first != nullptr) pointers.push_back(const_cast<char*>(first->c_str()));
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<SpawnFailure> failure(SpawnStage stage, int code) { return SpawnFailure{stage, code}; }

// A source descriptor below 3 could be overwritten by an earlier dup2 in the child (standard
// output given as descriptor 0, say), so such sources are first copied above 2.
std::optional<SpawnFailure> liftLowSources(std::array<int, 3>& sources, std::array<fs::UniqueFd, 3>& copies) {
  for (std::size_t target = 0; target < sources.size(); ++target) {
    if (sources[target] < 0 || sources[target] > 2) continue;
    copies[target].reset(::fcntl(sources[target], F_DUPFD_CLOEXEC, 3));
    if (!copies[target]) return failure(SpawnStage::bindDescriptors, errno);
    sources[target] = copies[target].get();
  }
  return std::nullopt;
}

// In the child, in order: change directory, map the standard descriptors, close the rest.
std::optional<SpawnFailure> addFileActions(posix_spawn_file_actions_t* actions, int workingDirectory,
                                           const std::array<int, 3>& sources) {
  if (workingDirectory >= 0) {
    if (int rc = ::posix_spawn_file_actions_addfchdir_np(actions, workingDirectory); rc != 0) {
      return failure(SpawnStage::bindDescriptors, rc);
    }
  }
  for (int target = 0; target < 3; ++target) {
    const int source = sources[static_cast<std::size_t>(target)];
    const int rc = source >= 0 ? ::posix_spawn_file_actions_adddup2(actions, source, target)
                               : ::posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                                    target == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc != 0) return failure(SpawnStage::bindDescriptors, rc);
  }
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions, 3); rc != 0) {
    return failure(SpawnStage::closeDescriptors, rc);
  }
  return std::nullopt;
}

// A new session, the defaulted signals and an empty mask.
std::optional<SpawnFailure> setAttributes(posix_spawnattr_t* attributes) {
  sigset_t defaulted;
  sigemptyset(&defaulted);
  for (int signal : kDefaultedSignals) sigaddset(&defaulted, signal);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  for (int rc : {::posix_spawnattr_setflags(attributes, flags), ::posix_spawnattr_setsigdefault(attributes, &defaulted),
                 ::posix_spawnattr_setsigmask(attributes, &emptyMask)}) {
    if (rc != 0) return failure(SpawnStage::configureAttributes, rc);
  }
  return std::nullopt;
}

SpawnResult failed(std::optional<SpawnFailure> failure) { return SpawnResult{-1, failure}; }

// The children the thread `tid` of this process has created and not yet had reaped.
std::vector<pid_t> childrenOfThread(pid_t tid) {
  std::ifstream listing("/proc/self/task/" + std::to_string(tid) + "/children");
  std::vector<pid_t> children;
  for (pid_t pid = 0; listing >> pid;) children.push_back(pid);
  return children;
}

SpawnResult spawnUnbounded(const SpawnRequest& request);
SpawnResult spawnEndingWithParent(const SpawnRequest& request);

}  // namespace

SpawnResult spawnWithDeadline(const std::function<SpawnResult()>& spawn,
                              std::chrono::steady_clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<SpawnResult> result;
    pid_t tid = 0;
  };
  auto shared = std::make_shared<Shared>();
  std::thread spawner([shared, &spawn] {
    {
      const std::lock_guard lock(shared->mutex);
      shared->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    SpawnResult result = spawn();
    const std::lock_guard lock(shared->mutex);
    shared->result = result;
    shared->done.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  const bool inTime = shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
  if (!inTime) {
    // Creation and exec have not both happened: the spawning thread's one child is ours, and
    // whatever holds it before its exec, SIGKILL ends it.
    for (pid_t child : childrenOfThread(shared->tid)) (void)::kill(child, SIGKILL);
    shared->done.wait(lock, [&] { return shared->result.has_value(); });
  }
  const SpawnResult result = *shared->result;
  lock.unlock();
  spawner.join();
  if (inTime) return result;
  if (result.ok()) {
    // Also when the child appeared only after the look above: unreaped, the pid is still its.
    (void)::kill(result.pid, SIGKILL);
    int status = 0;
    while (::waitpid(result.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  return failed(failure(SpawnStage::spawn, ETIMEDOUT));
}

SpawnResult spawnProcess(const SpawnRequest& request) {
  if (request.endWithParent) return spawnEndingWithParent(request);
  if (request.deadline) return spawnWithDeadline([&request] { return spawnUnbounded(request); }, *request.deadline);
  return spawnUnbounded(request);
}

namespace {

SpawnResult spawnUnbounded(const SpawnRequest& request) {
  if (!validRequest(request)) return failed(failure(SpawnStage::request, EINVAL));

  FileActions actions;
  if (int rc = actions.init(); rc != 0) return failed(failure(SpawnStage::prepareFileActions, rc));
  std::array<int, 3> sources{request.standardInput, request.standardOutput, request.standardError};
  std::array<fs::UniqueFd, 3> copies;
  if (auto stop = liftLowSources(sources, copies)) return failed(stop);
  if (auto stop = addFileActions(actions.get(), request.workingDirectory, sources)) return failed(stop);

  Attributes attributes;
  if (int rc = attributes.init(); rc != 0) return failed(failure(SpawnStage::prepareAttributes, rc));
  if (auto stop = setAttributes(attributes.get())) return failed(stop);

  const std::vector<char*> argv = nullTerminated(request.arguments, &request.executable);
  const std::vector<char*> envp = nullTerminated(request.environment, nullptr);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, request.executable.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return failed(failure(SpawnStage::spawn, rc));
  return SpawnResult{pid, std::nullopt};
}

// ---- a child that ends with its parent ---------------------------------------------------
//
// posix_spawn cannot set a parent-death signal, so this path forks and does in the child what
// the spawn attributes and file actions do, with async-signal-safe calls only. The child tells
// the parent why it could not exec through a close-on-exec pipe; end of file there means the
// exec happened.

// Everything the child needs, prepared before the fork.
struct ChildPlan {
  const char* executable = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int workingDirectory = -1;
  std::array<int, 3> sources{};
  int statusFd = -1;  // write end of the status pipe, at 3 or above
  pid_t parent = 0;
};

struct ChildReport {
  int stage = 0;
  int code = 0;
};

[[noreturn]] void reportAndExit(int statusFd, SpawnStage stage, int code) {
  const ChildReport report{static_cast<int>(stage), code};
  (void)!::write(statusFd, &report, sizeof report);
  ::_exit(127);
}

[[noreturn]] void becomeChild(const ChildPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(plan.statusFd, SpawnStage::configureAttributes, errno);
  // The parent may have ended before the signal was set, and then nothing would deliver it.
  if (::getppid() != plan.parent) ::_exit(127);
  if (::setsid() < 0) reportAndExit(plan.statusFd, SpawnStage::configureAttributes, errno);
  // Handlers of the parent must not run in the child, and the defaulted signals start at their
  // default action; then the mask (all blocked since before the fork) is emptied.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool defaulted =
        std::find(kDefaultedSignals.begin(), kDefaultedSignals.end(), signal) != kDefaultedSignals.end();
    if (defaulted || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
      (void)::sigaction(signal, &defaultAction, nullptr);
    }
  }
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  if (::sigprocmask(SIG_SETMASK, &emptyMask, nullptr) != 0) {
    reportAndExit(plan.statusFd, SpawnStage::configureAttributes, errno);
  }
  if (plan.workingDirectory >= 0 && ::fchdir(plan.workingDirectory) != 0) {
    reportAndExit(plan.statusFd, SpawnStage::bindDescriptors, errno);
  }
  for (int target = 0; target < 3; ++target) {
    const int source = plan.sources[static_cast<std::size_t>(target)];
    if (source >= 0) {
      if (::dup2(source, target) < 0) reportAndExit(plan.statusFd, SpawnStage::bindDescriptors, errno);
      continue;
    }
    const int opened = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) reportAndExit(plan.statusFd, SpawnStage::bindDescriptors, errno);
    if (opened != target) {
      if (::dup2(opened, target) < 0) reportAndExit(plan.statusFd, SpawnStage::bindDescriptors, errno);
      ::close(opened);
    }
  }
  // Every other descriptor closed, the status pipe kept until the exec closes it.
  if ((plan.statusFd > 3 && ::close_range(3, static_cast<unsigned>(plan.statusFd) - 1, 0) != 0) ||
      ::close_range(static_cast<unsigned>(plan.statusFd) + 1, ~0U, 0) != 0) {
    reportAndExit(plan.statusFd, SpawnStage::closeDescriptors, errno);
  }
  ::execve(plan.executable, plan.argv, plan.envp);
  reportAndExit(plan.statusFd, SpawnStage::spawn, errno);
}

// Reaps a child that is known to end at once (it reported, or it was just killed).
void reapEndedChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// What the child reported: nothing when it reached its exec, a failure when it did not, or
// ETIMEDOUT when the deadline passed first.
std::optional<SpawnFailure> awaitExec(int statusFd,
                                      const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  ChildReport report;
  std::size_t received = 0;
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return failure(SpawnStage::spawn, ETIMEDOUT);
      timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd watched{statusFd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return failure(SpawnStage::spawn, errno);
    if (ready == 0) continue;  // the deadline is looked at again above
    const ssize_t n = ::read(statusFd, reinterpret_cast<char*>(&report) + received, sizeof report - received);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(SpawnStage::spawn, errno);
    if (n == 0) return received == 0 ? std::nullopt : failure(SpawnStage::spawn, EIO);
    received += static_cast<std::size_t>(n);
    if (received == sizeof report) return failure(static_cast<SpawnStage>(report.stage), report.code);
  }
}

SpawnResult spawnEndingWithParent(const SpawnRequest& request) {
  if (!validRequest(request)) return failed(failure(SpawnStage::request, EINVAL));
  if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) {
    return failed(failure(SpawnStage::spawn, ETIMEDOUT));
  }
  std::array<int, 3> sources{request.standardInput, request.standardOutput, request.standardError};
  std::array<fs::UniqueFd, 3> copies;
  if (auto stop = liftLowSources(sources, copies)) return failed(stop);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(failure(SpawnStage::prepareFileActions, errno));
  fs::UniqueFd statusRead(ends[0]);
  fs::UniqueFd statusWrite(ends[1]);
  if (statusWrite.get() < 3) {
    statusWrite.reset(::fcntl(statusWrite.get(), F_DUPFD_CLOEXEC, 3));
    if (!statusWrite) return failed(failure(SpawnStage::prepareFileActions, errno));
  }

  const std::vector<char*> argv = nullTerminated(request.arguments, &request.executable);
  const std::vector<char*> envp = nullTerminated(request.environment, nullptr);
  const ChildPlan plan{request.executable.c_str(), argv.data(), envp.data(), request.workingDirectory, sources,
                       statusWrite.get(),          ::getpid()};

  // No signal handler may run in the child before it has reset them all.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(plan);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return failed(failure(SpawnStage::spawn, forkError));
  statusWrite.reset();

  if (const std::optional<SpawnFailure> stop = awaitExec(statusRead.get(), request.deadline)) {
    // Killed in case it had not got to its exec (one that reported is exiting anyway, and its
    // pid stays its own until it is reaped here).
    (void)::kill(pid, SIGKILL);
    reapEndedChild(pid);
    return failed(stop);
  }
  return SpawnResult{pid, std::nullopt};
}

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform::process
