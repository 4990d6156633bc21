/*
 * Connects to a service and, when nothing answers, starts it by socket activation. connectOrLaunch
 * takes the start-up lock, tries again, binds the listening socket itself and passes it to
 * launchService. That prepares all strings and descriptors, forks twice, and becomeService places
 * the socket at descriptor 3 and executes the program. The client's own connection can then wait
 * in the backlog until the service accepts it.
 */
#include "Platform/xpc/service_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/fs/advisory_lock.h"

namespace platform::xpc {

namespace {

constexpr std::string_view kListenPid = "LISTEN_PID=";
// Room for the digits of the largest 64-bit number; the environment entry reserves one byte more
// for the final NUL.
constexpr std::size_t kPidDigits = 20;

// Entries inherited from a client that was itself socket-activated would describe its sockets, so
// they are dropped before new ones are added.
bool isActivationEntry(const std::string& entry) {
  return entry.rfind("LISTEN_PID=", 0) == 0 || entry.rfind("LISTEN_FDS=", 0) == 0 ||
         entry.rfind("LISTEN_FDNAMES=", 0) == 0;
}

// Runs in the forked service process: only async-signal-safe calls from here on.
[[noreturn]] void becomeService(const char* executable, char* const* argv, char* const* envp, char* pidDigits,
                                int listeningFd, int logFd) {
  // LISTEN_PID must name the process that runs the service, and that id is known only after the
  // second fork. It is written into the entry reserved beforehand, as the usual string functions
  // may allocate. For pid 4321 the loop collects 1, 2, 3, 4, which are then copied back in
  // reverse.
  pid_t pid = ::getpid();
  char reversed[kPidDigits];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && count < kPidDigits);
  for (std::size_t i = 0; i < count; ++i) pidDigits[i] = reversed[count - 1 - i];
  pidDigits[count] = '\0';

  // The log moves out of the way first: it may sit where the listening socket goes.
  int log = logFd >= 0 ? ::fcntl(logFd, F_DUPFD, 10) : -1;
  if (logFd >= 0 && log < 0) ::_exit(127);
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand. In the other branch the copy made by dup2 starts without it.
  if (listeningFd == 3) {
    if (::fcntl(3, F_SETFD, 0) != 0) ::_exit(127);
  } else if (::dup2(listeningFd, 3) != 3) {
    ::_exit(127);
  }
  // Descriptors 0 to 2 are replaced only now, because the listening socket could have been one of
  // them before it moved to 3.
  int null = ::open("/dev/null", O_RDWR);
  if (log < 0) log = null;
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(127);
  ::syscall(SYS_close_range, 4U, ~0U, 0U);
  // Ignored signals and the signal mask survive execve, so both are reset. Handlers go first, so
  // that a signal let through by the new mask cannot run one of the client's handlers.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  if (::chdir("/") != 0) ::_exit(127);
  ::execve(executable, argv, envp);
  ::_exit(127);
}

}  // namespace

Status launchService(const LaunchSpec& spec, int listeningFd) {
  if (spec.executable.empty() || spec.executable.front() != '/') {
    return Failure{XPCError::serviceUnavailable, "the service executable is not an absolute path"};
  }
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> arguments{spec.executable};
  arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> environment;
  for (const std::string& entry : spec.environment) {
    if (!isActivationEntry(entry)) environment.push_back(entry);
  }
  environment.emplace_back("LISTEN_FDS=1");
  // The value is all NULs for now, and becomeService writes the pid over them.
  environment.push_back(std::string(kListenPid) + std::string(kPidDigits + 1, '\0'));
  std::vector<char*> argv;
  // These pointers lead into the strings of the two vectors, so neither vector may change from
  // here on.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* pidDigits = environment.back().data() + kListenPid.size();
  const fs::UniqueFd log = spec.openLog ? spec.openLog() : fs::UniqueFd();

  pid_t intermediate = ::fork();
  if (intermediate < 0) return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  if (intermediate == 0) {
    // The intermediate process leaves at once, so the service is nobody's child here
    // and never lingers as a zombie of the client that started it.
    ::setsid();
    // The intermediate process leads the new session and the service does not, so the service
    // cannot gain a controlling terminal by opening one.
    pid_t service = ::fork();
    if (service == 0) becomeService(argv[0], argv.data(), envp.data(), pidDigits, listeningFd, log.get());
    ::_exit(service < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0) {
    if (errno != EINTR) return Failure{XPCError::serviceUnavailable, std::strerror(errno)};
  }
  // The status tells only whether the second fork worked. An executable that cannot be run ends
  // the service process with 127, which is not reported here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Failure{XPCError::serviceUnavailable, "fork failed"};
  return {};
}

Result<fs::UniqueFd> connectOrLaunch(const ServiceEndpoint& endpoint, const LaunchSpec* launch) {
  Result<fs::UniqueFd> connected = endpoint.connect();
  if (connected || launch == nullptr) return connected;
  fs::Result<fs::AdvisoryLock> lock =
      fs::lockFile(endpoint.directoryFd(), endpoint.lockName(), fs::LockMode::exclusive, fs::LockWait::block);
  if (!lock) return Failure{XPCError::serviceUnavailable, lock.error().message()};
  // Another client may have started the service while this one waited for the lock. Binding
  // without this second try would replace a live service's socket.
  connected = endpoint.connect();
  if (connected) return connected;
  Result<fs::UniqueFd> listening = endpoint.bindListening();
  if (!listening) return listening;
  Status launched = launchService(*launch, listening->get());
  if (!launched) return launched.failure();
  // Once this copy is closed, the socket lives only as long as the service's side keeps it, so a
  // service that died at once is not hidden by a listener in the client.
  listening->reset();
  // The listening socket exists before the service runs, so this lands in its backlog.
  return endpoint.connect();
}

}  // namespace platform::xpc
