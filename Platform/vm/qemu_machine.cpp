#include "Platform/vm/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/vm/qemu_process.h"

namespace platform::vm {
namespace {

constexpr std::string_view kDefaultFirmware = "/usr/share/qemu/qboot.rom";
constexpr std::size_t kDiagnosticBytes = 16 * 1024;  // emulator messages kept for error texts
constexpr std::size_t kMonitorBufferBytes = 64 * 1024;
constexpr std::string_view kMonitorGreeting = "{\"QMP\"";
// The monitor greets as soon as it exists, but answers commands only from the emulator's main
// loop, which runs once the machine has been built: the first answer means the machine is up.
constexpr std::string_view kMonitorReturn = "{\"return\"";
constexpr std::string_view kMonitorError = "{\"error\"";
constexpr std::string_view kCapabilities = "{\"execute\":\"qmp_capabilities\"}\n";
constexpr std::string_view kPowerButton = "{\"execute\":\"system_powerdown\"}\n";
constexpr int kConsoleLogDescriptor = 4;  // the console's copy in the emulator

// What the emulator prints when KVM cannot run the guest; it then keeps the guest stopped.
constexpr std::array<std::string_view, 3> kKvmFailures = {"KVM internal error", "KVM: entry failed", "kvm run failed"};

// The first complete line of `diagnostics` that reports a KVM failure, or "".
std::string kvmFailureLine(const std::string& diagnostics) {
  for (std::string_view failure : kKvmFailures) {
    const std::size_t at = diagnostics.find(failure);
    if (at == std::string::npos) continue;
    const std::size_t end = diagnostics.find('\n', at);
    if (end == std::string::npos) continue;  // the rest of the line is still to come
    const std::size_t lineStart = diagnostics.rfind('\n', at);
    std::string line = diagnostics.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    line.erase(line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
  }
  return "";
}

// The emulator's last message line, or how it ended when it said nothing.
std::string describeExit(const std::string& diagnostics, int status) {
  std::string text = diagnostics;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::size_t lastLine = text.rfind('\n');
  if (lastLine != std::string::npos) text.erase(0, lastLine + 1);
  if (!text.empty()) return text;
  if (WIFSIGNALED(status)) return "the emulator was ended by signal " + std::to_string(WTERMSIG(status));
  return "the emulator exited with status " + std::to_string(WEXITSTATUS(status));
}

// How one emulator process ended, as its monitor saw it.
struct EmulatorEnd {
  int status = 0;
  std::string diagnostics;         // the start of what it wrote to standard error
  bool guestSpoke = false;         // the guest wrote to its console
  std::string acceleratorFailure;  // why the monitor ended a KVM attempt; empty otherwise
};

// What the monitor watches for besides the emulator's end.
struct AcceleratorWatch {
  bool kvm = false;  // a KVM attempt: a KVM failure on standard error ends it
  // The guest must write to its console within this time from the start, else the attempt
  // is ended (only for attempts that have a fallback).
  std::optional<std::chrono::milliseconds> silenceBound;
};

// Watches one emulator process from a thread of its own: the monitor's greeting, the
// emulator's diagnostics, the copy of the guest's console and its end. It kills and reaps the
// process group, never anyone else: the group is signalled only while its leader is an
// unreaped child, so its id cannot have been reused.
class EmulatorMonitor {
 public:
  using ReadyHandler = std::function<void()>;
  using ExitHandler = std::function<void(EmulatorEnd end)>;

  EmulatorMonitor(pid_t pid, fs::UniqueFd processFd, fs::UniqueFd control, fs::UniqueFd diagnostics,
                  fs::UniqueFd consoleLog, AcceleratorWatch accelerator, ReadyHandler onReady, ExitHandler onExit)
      : pid_(pid),
        processFd_(std::move(processFd)),
        control_(std::move(control)),
        diagnostics_(std::move(diagnostics)),
        consoleLog_(std::move(consoleLog)),
        accelerator_(std::move(accelerator)),
        onReady_(std::move(onReady)),
        onExit_(std::move(onExit)) {
    thread_ = std::thread([this] { watch(); });
  }

  EmulatorMonitor(const EmulatorMonitor&) = delete;
  EmulatorMonitor& operator=(const EmulatorMonitor&) = delete;

  ~EmulatorMonitor() {
    kill();
    join();
  }

  void kill() {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  bool send(std::string_view command) {
    std::lock_guard lock(mutex_);
    if (reaped_ || !ready_) return false;
    return ::send(control_.get(), command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size());
  }

 private:
  using Clock = std::chrono::steady_clock;

  void watch() {
    const Clock::time_point startedAt = Clock::now();
    std::array<pollfd, 4> fds{{{processFd_.get(), POLLIN, 0},
                               {control_.get(), POLLIN, 0},
                               {diagnostics_.get(), POLLIN, 0},
                               {consoleLog_.valid() ? consoleLog_.get() : -1, POLLIN, 0}}};
    for (;;) {
      int timeout = -1;
      if (accelerator_.silenceBound && !end_.guestSpoke && end_.acceleratorFailure.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(startedAt + *accelerator_.silenceBound - Clock::now());
        if (left.count() <= 0) {
          failAccelerator("the guest stayed silent under KVM for " +
                          std::to_string(accelerator_.silenceBound->count()) + " ms");
          continue;
        }
        timeout = static_cast<int>(left.count());
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        // Without poll the monitor cannot watch: end the emulator rather than lose it.
        kill();
        reapAndReport();
        return;
      }
      if (fds[1].revents != 0 && !readControl()) fds[1].fd = -1;
      if (fds[2].revents != 0 && !readDiagnostics()) fds[2].fd = -1;
      if (fds[3].revents != 0 && !readConsoleLog()) fds[3].fd = -1;
      if (fds[0].revents != 0) {
        reapAndReport();
        return;
      }
    }
  }

  // Ends an attempt whose accelerator does not work; the end reports why.
  void failAccelerator(std::string reason) {
    if (!end_.acceleratorFailure.empty()) return;
    end_.acceleratorFailure = std::move(reason);
    kill();
  }

  // False at the end of the stream.
  bool readControl() {
    char buffer[4096];
    const ssize_t n = ::recv(control_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    bool readyNow = false;
    {
      std::lock_guard lock(mutex_);
      if (ready_) return true;  // later replies and events are not needed
      controlBuffer_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t newline; !ready_ && (newline = controlBuffer_.find('\n')) != std::string::npos;) {
        const std::string line = controlBuffer_.substr(0, newline);
        controlBuffer_.erase(0, newline + 1);
        if (!greeted_ && line.starts_with(kMonitorGreeting)) {
          greeted_ = true;
          ::send(control_.get(), kCapabilities.data(), kCapabilities.size(), MSG_NOSIGNAL);
        } else if (greeted_ && (line.starts_with(kMonitorReturn) || line.starts_with(kMonitorError))) {
          ready_ = readyNow = true;
        }
      }
      if (controlBuffer_.size() > kMonitorBufferBytes) controlBuffer_.clear();
    }
    if (readyNow) onReady_();
    return true;
  }

  enum class ReadOutcome { data, wouldBlock, ended };

  ReadOutcome readDiagnosticsOnce() {
    char buffer[4096];
    const ssize_t n = ::read(diagnostics_.get(), buffer, sizeof buffer);
    if (n < 0)
      return errno == EINTR ? ReadOutcome::data : errno == EAGAIN ? ReadOutcome::wouldBlock : ReadOutcome::ended;
    if (n == 0) return ReadOutcome::ended;
    const std::size_t room = kDiagnosticBytes - std::min(kDiagnosticBytes, end_.diagnostics.size());
    end_.diagnostics.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    return ReadOutcome::data;
  }

  // False at the end of the stream.
  bool readDiagnostics() {
    const ReadOutcome outcome = readDiagnosticsOnce();
    if (accelerator_.kvm && end_.acceleratorFailure.empty()) {
      // The emulator keeps the stopped guest (and itself) alive after a KVM failure.
      if (std::string line = kvmFailureLine(end_.diagnostics); !line.empty()) failAccelerator(std::move(line));
    }
    return outcome != ReadOutcome::ended;
  }

  // The copy of the console is only evidence that the guest runs; it is read to its end so
  // that the emulator never waits on it. False at the end of the stream.
  bool readConsoleLog() {
    char buffer[4096];
    const ssize_t n = ::read(consoleLog_.get(), buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    end_.guestSpoke = true;
    return true;
  }

  void reapAndReport() {
    {
      std::lock_guard lock(mutex_);
      // Whatever the emulator left in its group goes with it, before the leader is reaped.
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &end_.status, 0) < 0 && errno == EINTR) {}
      reaped_ = true;
    }
    // The group is gone, so the pipes have no writer left: read them to their ends (the
    // guest may have spoken just before the end).
    ::fcntl(diagnostics_.get(), F_SETFL, O_NONBLOCK);
    while (readDiagnosticsOnce() == ReadOutcome::data) {}
    if (consoleLog_.valid()) {
      ::fcntl(consoleLog_.get(), F_SETFL, O_NONBLOCK);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(consoleLog_.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) end_.guestSpoke = true;
      }
    }
    onExit_(std::move(end_));
  }

  pid_t pid_;
  fs::UniqueFd processFd_;
  fs::UniqueFd control_;
  fs::UniqueFd diagnostics_;
  fs::UniqueFd consoleLog_;
  AcceleratorWatch accelerator_;
  ReadyHandler onReady_;
  ExitHandler onExit_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool greeted_ = false;
  bool ready_ = false;
  std::string controlBuffer_;
  EmulatorEnd end_;  // filled by the monitor's thread only
  std::thread thread_;
};

class QemuMachine : public VirtualMachine {
 public:
  // `fallback`: when the launch is a KVM one, a failed KVM attempt restarts under TCG if the
  // guest stays silent for `silenceBound`, exits or reports a KVM failure first.
  QemuMachine(Configuration configuration, std::string emulator, QemuLaunch launch, bool fallback,
              std::chrono::milliseconds silenceBound, dispatch::Queue queue)
      : configuration_(std::move(configuration)),
        emulator_(std::move(emulator)),
        launch_(std::move(launch)),
        fallbackPending_(fallback && launch_.accelerator == QemuAccelerator::kvm),
        silenceBound_(silenceBound),
        queue_(std::move(queue)),
        token_(std::make_shared<QemuMachine*>(this)) {}

  ~QemuMachine() override {
    token_.reset();  // tasks already posted find the machine gone
    monitor_.reset();
  }

  MachineState state() const override { return state_; }
  bool canStart() const override { return state_ == MachineState::stopped && !used_; }
  bool canStop() const override { return state_ == MachineState::running; }
  bool canRequestStop() const override { return state_ == MachineState::running; }

  void start(Completion completion) override {
    if (!canStart()) return post(std::move(completion), invalidState("start"));
    used_ = true;
    state_ = MachineState::starting;
    startCompletion_ = std::move(completion);
    if (std::optional<VirtualMachineError> error = launchEmulator()) {
      state_ = MachineState::stopped;
      post(std::exchange(startCompletion_, nullptr), std::move(error));
    }
  }

  void stop(Completion completion) override {
    if (!canStop()) return post(std::move(completion), invalidState("stop"));
    state_ = MachineState::stopping;
    stopCompletion_ = std::move(completion);
    monitor_->kill();
  }

  bool requestStop() override {
    if (!canRequestStop() || !monitor_->send(kPowerButton)) return false;
    fallbackPending_ = false;  // a guest asked to power off is not started again
    return true;
  }

  void setDelegate(std::weak_ptr<VirtualMachineDelegate> delegate) override { delegate_ = std::move(delegate); }

  std::size_t networkDeviceCount() const override { return configuration_.networkDevices.size(); }
  std::size_t directorySharingDeviceCount() const override { return configuration_.directorySharingDevices.size(); }

 private:
  static VirtualMachineError invalidState(const char* operation) {
    return VirtualMachineError(VirtualMachineErrorCode::invalidState,
                               std::string("The virtual machine cannot ") + operation + " in its current state.");
  }

  void post(Completion completion, std::optional<VirtualMachineError> error) {
    if (!completion) return;
    queue_.async([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  std::optional<VirtualMachineError> launchEmulator() {
    const auto failure = [](const std::string& reason) {
      return VirtualMachineError(VirtualMachineErrorCode::startFailed,
                                 "The virtual machine failed to start: " + reason);
    };
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      return failure(std::string("control socket: ") + std::strerror(errno));
    }
    fs::UniqueFd control(sockets[0]);
    fs::UniqueFd emulatorControl(sockets[1]);
    int diagnostics[2];
    if (::pipe2(diagnostics, O_CLOEXEC) != 0) return failure(std::string("pipe: ") + std::strerror(errno));
    fs::UniqueFd diagnosticsRead(diagnostics[0]);
    fs::UniqueFd diagnosticsWrite(diagnostics[1]);

    QemuLaunch launch = launch_;
    fs::UniqueFd consoleLogRead;
    fs::UniqueFd consoleLogWrite;
    detail::EmulatorSpawn spawn;
    spawn.executable = emulator_;
    if (!configuration_.consolePorts.empty()) {
      spawn.standardInput = configuration_.consolePorts.front().readDescriptor;
      spawn.standardOutput = configuration_.consolePorts.front().writeDescriptor;
      int consoleLog[2];
      if (::pipe2(consoleLog, O_CLOEXEC) != 0) return failure(std::string("pipe: ") + std::strerror(errno));
      consoleLogRead = fs::UniqueFd(consoleLog[0]);
      consoleLogWrite = fs::UniqueFd(consoleLog[1]);
      spawn.consoleLog = consoleLogWrite.get();
      launch.consoleLogDescriptor = kConsoleLogDescriptor;
    }
    spawn.arguments = qemuArguments(configuration_, launch);
    spawn.standardError = diagnosticsWrite.get();
    spawn.control = emulatorControl.get();
    AcceleratorWatch watch;
    watch.kvm = launch.accelerator == QemuAccelerator::kvm;
    if (fallbackPending_ && consoleLogRead.valid()) watch.silenceBound = silenceBound_;
    auto pid = detail::spawnEmulator(spawn);
    if (!pid) return failure(emulator_ + ": " + pid.error().message());

    auto processFd = process::openProcessDescriptor(*pid);
    if (!processFd) {
      ::kill(-*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {}
      return failure("process descriptor: " + processFd.error().message());
    }
    // The monitor's thread reaches the machine only through its queue and the weak token.
    std::weak_ptr<QemuMachine*> token = token_;
    dispatch::Queue queue = queue_;
    monitor_ = std::make_unique<EmulatorMonitor>(
        *pid, std::move(*processFd), std::move(control), std::move(diagnosticsRead), std::move(consoleLogRead),
        std::move(watch),
        [token, queue] {
          queue.async([token] {
            if (auto alive = token.lock()) (*alive)->emulatorReady();
          });
        },
        [token, queue](EmulatorEnd end) {
          queue.async([token, end = std::move(end)] {
            if (auto alive = token.lock()) (*alive)->emulatorEnded(end);
          });
        });
    return std::nullopt;
  }

  void emulatorReady() {
    if (state_ != MachineState::starting) return;
    state_ = MachineState::running;
    if (auto completion = std::exchange(startCompletion_, nullptr)) completion(std::nullopt);
  }

  void emulatorEnded(const EmulatorEnd& end) {
    monitor_->join();
    const MachineState before = state_;
    // The process and its group are reaped: nothing of the machine runs any more.
    if (fallbackPending_ && !end.guestSpoke && (before == MachineState::starting || before == MachineState::running)) {
      // No evidence that KVM can run this guest, and nothing has been said on the console:
      // the same machine starts over under emulation.
      fallbackPending_ = false;
      launch_.accelerator = QemuAccelerator::tcg;
      if (std::optional<VirtualMachineError> error = launchEmulator()) {
        state_ = MachineState::stopped;
        if (before == MachineState::starting) {
          if (auto completion = std::exchange(startCompletion_, nullptr)) completion(std::move(error));
        } else if (std::shared_ptr<VirtualMachineDelegate> delegate = delegate_.lock()) {
          delegate->virtualMachineDidStopWithError(
              *this, VirtualMachineError(VirtualMachineErrorCode::stoppedWithError, error->description()));
        }
      }
      return;
    }
    state_ = MachineState::stopped;
    const int status = end.status;
    const std::string reason =
        end.acceleratorFailure.empty() ? describeExit(end.diagnostics, status) : end.acceleratorFailure;
    if (before == MachineState::starting) {
      if (auto completion = std::exchange(startCompletion_, nullptr)) {
        completion(VirtualMachineError(VirtualMachineErrorCode::startFailed,
                                       "The virtual machine failed to start: " + reason));
      }
      return;
    }
    if (before == MachineState::stopping) {
      if (auto completion = std::exchange(stopCompletion_, nullptr)) completion(std::nullopt);
      return;
    }
    std::shared_ptr<VirtualMachineDelegate> delegate = delegate_.lock();
    if (!delegate) return;
    if (end.acceleratorFailure.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      delegate->guestDidStopVirtualMachine(*this);
    } else {
      delegate->virtualMachineDidStopWithError(
          *this, VirtualMachineError(VirtualMachineErrorCode::stoppedWithError,
                                     "The virtual machine stopped with an error: " + reason));
    }
  }

  Configuration configuration_;
  std::string emulator_;
  QemuLaunch launch_;  // of the current attempt
  bool fallbackPending_;
  std::chrono::milliseconds silenceBound_;
  dispatch::Queue queue_;
  MachineState state_ = MachineState::stopped;
  bool used_ = false;
  Completion startCompletion_;
  Completion stopCompletion_;
  std::weak_ptr<VirtualMachineDelegate> delegate_;
  std::shared_ptr<QemuMachine*> token_;
  std::unique_ptr<EmulatorMonitor> monitor_;
};

}  // namespace

bool kvmUsable(const std::string& device) {
  fs::UniqueFd kvm(::open(device.c_str(), O_RDWR | O_CLOEXEC));
  return kvm.valid();
}

std::optional<QemuBackend::Acceleration> accelerationFromEnvironment() {
  const char* value = std::getenv(QemuBackend::acceleratorVariable);
  const std::string_view name = value == nullptr ? "" : value;
  if (name.empty() || name == "auto") return QemuBackend::Acceleration::automatic;
  if (name == "kvm") return QemuBackend::Acceleration::kvm;
  if (name == "tcg") return QemuBackend::Acceleration::tcg;
  return std::nullopt;
}

QemuBackend::QemuBackend() {
  if (std::optional<Acceleration> acceleration = accelerationFromEnvironment()) {
    options_.acceleration = *acceleration;
  } else {
    settingError_ = std::string(acceleratorVariable) + " must be auto, kvm or tcg; it is \"" +
                    std::getenv(acceleratorVariable) + "\".";
  }
}

QemuBackend::QemuBackend(Options options) : options_(std::move(options)) {}

bool QemuBackend::isSupported() const {
  return !options_.emulatorPath.empty() && options_.emulatorPath.front() == '/' &&
         ::access(options_.emulatorPath.c_str(), X_OK) == 0;
}

void QemuBackend::validate(const Configuration& configuration) const {
  validateCommonRules(configuration);
  const auto unsupported = [](const std::string& what) {
    throw VirtualMachineError(VirtualMachineErrorCode::invalidConfiguration,
                              "Invalid virtual machine configuration. " + what);
  };
  if (!settingError_.empty()) unsupported(settingError_);
  if (configuration.consolePorts.size() > 1) unsupported("This backend attaches at most one console port.");
  if (!configuration.storageDevices.empty()) unsupported("This backend has no storage devices.");
  if (!configuration.directorySharingDevices.empty()) unsupported("This backend has no directory sharing.");
}

std::unique_ptr<VirtualMachine> QemuBackend::make(const Configuration& configuration, const dispatch::Queue& queue) {
  validate(configuration);
  QemuLaunch first = launch();
  const bool fallback = options_.acceleration == Acceleration::automatic && first.accelerator == QemuAccelerator::kvm;
  return std::make_unique<QemuMachine>(configuration, options_.emulatorPath, std::move(first), fallback,
                                       options_.kvmSilenceBound, queue);
}

QemuLaunch QemuBackend::launch() const {
  QemuLaunch launch;
  switch (options_.acceleration) {
    case Acceleration::kvm: launch.accelerator = QemuAccelerator::kvm; break;
    case Acceleration::tcg: launch.accelerator = QemuAccelerator::tcg; break;
    case Acceleration::automatic:
      launch.accelerator = kvmUsable(options_.kvmDevice) ? QemuAccelerator::kvm : QemuAccelerator::tcg;
      break;
  }
  launch.firmwarePath = options_.firmwarePath;
  if (launch.firmwarePath.empty() && ::access(std::string(kDefaultFirmware).c_str(), R_OK) == 0) {
    launch.firmwarePath = std::string(kDefaultFirmware);
  }
  return launch;
}

}  // namespace platform::vm
