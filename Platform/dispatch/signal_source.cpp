/*
 * Turns blocked signals into handler calls on a queue by reading them from a signalfd. Blocking
 * comes first: blockSignalsBeforeThreads changes the calling thread's mask and leaves it so,
 * HeldSignals undoes its change when it is destroyed, and SignalSource::start refuses a signal the
 * calling thread has not blocked. The descriptor is then handed to a SourceCore together with a
 * callback that reads one record per call and passes its signal number to the handler.
 */
#include "Platform/dispatch/signal_source.h"

#include <dirent.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "Platform/dispatch/detail/source_core.h"

namespace platform::dispatch {
namespace {

// Threads of this process, from /proc/self/task.
std::optional<int> threadCount() {
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), &::closedir);
  if (!tasks) return std::nullopt;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks.get())) {
    // Each thread has one entry named by its id, so the dot test leaves out only "." and "..": a
    // process with one thread counts 1.
    if (entry->d_name[0] != '.') ++count;
  }
  return count;
}

bool makeSet(std::initializer_list<int> signals, sigset_t& set) {
  sigemptyset(&set);
  for (int signal : signals) {
    if (sigaddset(&set, signal) != 0) return false;
  }
  return true;
}

}  // namespace

BlockSignalsResult blockSignalsBeforeThreads(std::initializer_list<int> signals) {
  sigset_t set;
  if (!makeSet(signals, set)) return BlockSignalsResult::failed;
  const auto threads = threadCount();
  if (!threads) return BlockSignalsResult::failed;
  if (*threads > 1) return BlockSignalsResult::threadsAlreadyRunning;
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return BlockSignalsResult::failed;
  return BlockSignalsResult::blocked;
}

HeldSignals::HeldSignals(std::initializer_list<int> signals) {
  sigset_t set;
  if (!makeSet(signals, set)) return;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &previous_) != 0) return;
  sigemptyset(&discarded_);
  // With SIGINT blocked before and {SIGINT, SIGTERM} asked for, only SIGTERM goes into discarded_,
  // so the destructor leaves a pending SIGINT to whoever blocked it.
  for (int signal : signals) {
    if (sigismember(&previous_, signal) != 1) sigaddset(&discarded_, signal);
  }
  if (sigisemptyset(&discarded_)) {
    held_ = true;  // blocked already by whoever runs this thread; left as it is
    return;
  }
  // A refusal leaves held_ and restore_ false, so the destructor then touches neither pending
  // signals nor the mask.
  if (blockSignalsBeforeThreads(signals) != BlockSignalsResult::blocked) return;
  held_ = true;
  restore_ = true;
}

HeldSignals::~HeldSignals() {
  if (!restore_) return;
  // Pending process-wide or for this thread: either way the restored mask would deliver them.
  const timespec now{0, 0};
  // The zero timeout makes this a poll: each turn takes one pending signal and returns its number,
  // and -1 ends the loop when none is left.
  while (::sigtimedwait(&discarded_, nullptr, &now) > 0) {}
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

fs::Result<SignalSource> SignalSource::start(std::initializer_list<int> signals, const Queue& queue, Handler handler) {
  sigset_t set;
  if (!makeSet(signals, set)) return fs::SysError{"sigaddset", EINVAL};
  sigset_t blocked;
  if (int rc = ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked); rc != 0) return fs::SysError{"pthread_sigmask", rc};
  for (int signal : signals) {
    if (sigismember(&blocked, signal) != 1) return fs::SysError{"signalfd", EINVAL};
  }
  fs::UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return fs::lastError("signalfd");
  // Taken before fd is moved into the core, because the callback still needs the number to read
  // from.
  const int raw = fd.get();
  // One signal per call; if more are pending the descriptor stays readable and the
  // handler is called again, so a cancel from inside the handler is honoured at once.
  auto core = detail::SourceCore::start(raw, std::move(fd), queue, [raw, handler = std::move(handler)] {
    signalfd_siginfo info;
    std::memset(&info, 0, sizeof info);
    if (::read(raw, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      handler(static_cast<int>(info.ssi_signo));
    }
    return true;
  });
  if (!core) return core.error();
  return SignalSource(std::move(*core));
}

SignalSource::SignalSource(std::shared_ptr<detail::SourceCore> core) : core_(std::move(core)) {}
SignalSource::SignalSource(SignalSource&&) noexcept = default;

SignalSource& SignalSource::operator=(SignalSource&& other) noexcept {
  if (this != &other) {
    // The source held so far is cancelled before its core is replaced, so its handler cannot run
    // on after the assignment.
    cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

SignalSource::~SignalSource() { cancel(); }

void SignalSource::cancel() {
  // A moved-from source has no core, so cancelling or destroying it does nothing.
  if (core_) core_->cancel();
}

}  // namespace platform::dispatch
