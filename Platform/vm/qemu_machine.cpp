#include "Platform/vm/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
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
// A racing attempt's console output held before its owner's ready point: more than any owner
// takes before it speaks. Our guests say a line or two.
constexpr std::size_t kHeldConsoleBytes = 4u << 20;
constexpr int kRacingKvmNiceness = 10;
constexpr std::size_t kRelayBufferBytes = 64u * 1024;  // read ahead of a slow owner
constexpr std::size_t kRelayChunkBytes = PIPE_BUF;     // a pipe that polls writable takes it whole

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
  std::string acceleratorFailure;  // why the monitor ended a KVM attempt; empty otherwise
  std::string heldConsole;         // what a gated attempt said that was never released to the owner
};

// The console of an attempt that races another: its output goes into a pipe of its own and is
// held by the monitor until the machine releases the attempt (it won), then copied to the
// owner's descriptor, what was held first. A losing attempt's output is dropped with it.
struct ConsoleGate {
  fs::UniqueFd attemptConsole;                  // the read end of the attempt's own console pipe, non-blocking
  int ownerConsole = -1;                        // the owner's descriptor, written only once released
  std::function<bool(std::string_view)> ready;  // the owner's ready point; none: the first byte
};

// Watches one emulator process from a thread of its own: the monitor's greeting, the
// emulator's diagnostics, a gated console and its end. It kills and reaps the process group,
// never anyone else: the group is signalled only while its leader is an unreaped child, so its
// id cannot have been reused.
class EmulatorMonitor {
 public:
  struct Handlers {
    std::function<void()> ready;         // the control monitor answered: the machine is up
    std::function<void()> consoleReady;  // a gated console reached the owner's ready point
    std::function<void(EmulatorEnd)> exit;
  };

  EmulatorMonitor(pid_t pid, fs::UniqueFd processFd, fs::UniqueFd control, fs::UniqueFd diagnostics, fs::UniqueFd wake,
                  bool kvm, std::optional<ConsoleGate> gate, Handlers handlers)
      : pid_(pid),
        processFd_(std::move(processFd)),
        control_(std::move(control)),
        diagnostics_(std::move(diagnostics)),
        wake_(std::move(wake)),
        kvm_(kvm),
        gate_(std::move(gate)),
        handlers_(std::move(handlers)) {
    thread_ = std::thread([this] { watch(); });
  }

  EmulatorMonitor(const EmulatorMonitor&) = delete;
  EmulatorMonitor& operator=(const EmulatorMonitor&) = delete;

  ~EmulatorMonitor() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;  // nobody reads the owner's console any more: nothing is copied there
    }
    wake();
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

  // From now on a gated console goes to the owner, what it held first.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }

  void watch() {
    bool controlOpen = true;
    bool diagnosticsOpen = true;
    bool consoleOpen = gate_.has_value();
    for (;;) {
      if (gate_ && !relaying_) {
        std::lock_guard lock(mutex_);
        if (released_) {
          relaying_ = true;
          pending_ = std::move(held_);
          held_.clear();
        }
      }
      // Fixed slots, unused ones at -1: 0 process, 1 control, 2 diagnostics, 3 wake, 4 the
      // attempt's console, 5 the owner's console.
      std::array<pollfd, 6> fds{{{processFd_.get(), POLLIN, 0},
                                 {controlOpen ? control_.get() : -1, POLLIN, 0},
                                 {diagnosticsOpen ? diagnostics_.get() : -1, POLLIN, 0},
                                 {wake_.get(), POLLIN, 0},
                                 {-1, POLLIN, 0},
                                 {-1, POLLOUT, 0}}};
      if (consoleOpen && consoleRoom() > 0) fds[4].fd = gate_->attemptConsole.get();
      if (relaying_ && !pending_.empty()) fds[5].fd = gate_->ownerConsole;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        // Without poll the monitor cannot watch: end the emulator rather than lose it.
        kill();
        reapAndReport();
        return;
      }
      if (fds[3].revents != 0) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
        (void)ignored;
      }
      if (fds[1].revents != 0 && !readControl()) controlOpen = false;
      if (fds[2].revents != 0 && !readDiagnostics()) diagnosticsOpen = false;
      if (fds[4].revents != 0 && !readConsole()) consoleOpen = false;
      if (fds[5].revents != 0) writeOwner();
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
    if (readyNow) handlers_.ready();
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
    if (kvm_ && end_.acceleratorFailure.empty()) {
      // The emulator keeps the stopped guest (and itself) alive after a KVM failure.
      if (std::string line = kvmFailureLine(end_.diagnostics); !line.empty()) failAccelerator(std::move(line));
    }
    return outcome != ReadOutcome::ended;
  }

  // How many console bytes may be read now: a held console up to its bound, a relayed one
  // while the owner keeps up.
  std::size_t consoleRoom() const {
    if (relaying_) return pending_.size() < kRelayBufferBytes ? kRelayBufferBytes - pending_.size() : 0;
    return held_.size() < kHeldConsoleBytes ? kHeldConsoleBytes - held_.size() : 0;
  }

  // One read of the attempt's console; false at the end of the stream.
  bool readConsole() {
    char buffer[65536];
    const std::size_t room = std::min(sizeof buffer, consoleRoom());
    if (room == 0) return true;
    const ssize_t n = ::read(gate_->attemptConsole.get(), buffer, room);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    if (relaying_) {
      if (!ownerGone_) pending_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    held_.append(buffer, static_cast<std::size_t>(n));
    if (!consoleReadySent_ &&
        (held_.size() >= kHeldConsoleBytes || (gate_->ready ? gate_->ready(held_) : !held_.empty()))) {
      // A console that filled its bound has said more than any owner takes before it speaks:
      // it is as far as it will get on its own.
      consoleReadySent_ = true;
      handlers_.consoleReady();
    }
    return true;
  }

  // One write to the owner's console; a reader that went away takes nothing more.
  void writeOwner() {
    auto written =
        process::writeWithoutSigpipe(gate_->ownerConsole, pending_.data(), std::min(pending_.size(), kRelayChunkBytes));
    if (written) {
      pending_.erase(0, *written);
    } else if (written.error().code != EAGAIN) {
      ownerGone_ = true;
      pending_.clear();
    }
  }

  // Copies what is pending to the owner, waiting while its descriptor is full, unless the
  // machine is being destroyed.
  void flushOwner() {
    while (!pending_.empty() && !ownerGone_) {
      {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
      }
      std::array<pollfd, 2> fds{{{gate_->ownerConsole, POLLOUT, 0}, {wake_.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
        (void)ignored;
      }
      if (fds[0].revents != 0) writeOwner();
    }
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
    if (gate_) {
      std::string rest;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(gate_->attemptConsole.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && rest.size() < kHeldConsoleBytes) rest.append(buffer, static_cast<std::size_t>(n));
      }
      bool released = false;
      {
        std::lock_guard lock(mutex_);
        released = released_;
      }
      if (released) {
        if (!relaying_) {
          relaying_ = true;
          pending_ = std::move(held_);
        }
        if (!ownerGone_) pending_ += rest;
        flushOwner();
      } else {
        // Released later, if at all: the machine hands it over with the end.
        end_.heldConsole = std::move(held_);
        end_.heldConsole += rest;
      }
    }
    handlers_.exit(std::move(end_));
  }

  pid_t pid_;
  fs::UniqueFd processFd_;
  fs::UniqueFd control_;
  fs::UniqueFd diagnostics_;
  fs::UniqueFd wake_;  // an eventfd: release and destruction interrupt the monitor's poll
  bool kvm_;           // a KVM attempt: a KVM failure on standard error ends it
  std::optional<ConsoleGate> gate_;
  Handlers handlers_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool greeted_ = false;
  bool ready_ = false;
  bool released_ = false;
  bool abandoned_ = false;
  std::string controlBuffer_;
  // The monitor's thread only:
  EmulatorEnd end_;
  std::string held_;     // console bytes not yet released
  std::string pending_;  // released console bytes not yet written to the owner
  bool relaying_ = false;
  bool consoleReadySent_ = false;
  bool ownerGone_ = false;
  std::thread thread_;
};

// One emulator process of a machine. A machine has one attempt, or in the automatic race two:
// KVM first, then TCG.
struct Attempt {
  QemuLaunch launch;
  std::unique_ptr<EmulatorMonitor> monitor;
  bool monitorReady = false;
  std::optional<EmulatorEnd> end;
  std::string startFailure;  // the emulator could not even be spawned
};

class QemuMachine : public VirtualMachine {
 public:
  // `launches`: one, or the attempts of a race (each console is then gated).
  QemuMachine(Configuration configuration, std::string emulator, std::vector<QemuLaunch> launches,
              dispatch::Queue queue)
      : configuration_(std::move(configuration)),
        emulator_(std::move(emulator)),
        queue_(std::move(queue)),
        token_(std::make_shared<QemuMachine*>(this)) {
    for (QemuLaunch& launch : launches) attempts_.push_back(Attempt{std::move(launch), nullptr, false, {}, {}});
    if (attempts_.size() == 1) {
      winner_ = 0;
      released_ = true;
    }
  }

  ~QemuMachine() override {
    token_.reset();  // tasks already posted find the machine gone
    for (Attempt& attempt : attempts_) attempt.monitor.reset();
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
    bool anyRunning = false;
    for (std::size_t i = 0; i < attempts_.size(); ++i) {
      if (std::optional<std::string> failure = launchEmulator(i)) {
        attempts_[i].startFailure = std::move(*failure);
        attempts_[i].end = EmulatorEnd{};
      } else {
        anyRunning = true;
      }
    }
    if (racing() && !attempts_.back().startFailure.empty()) emulationDecides();
    if (!anyRunning) {
      state_ = MachineState::stopped;
      const VirtualMachineError error(VirtualMachineErrorCode::startFailed,
                                      "The virtual machine failed to start: " + reason(reportedAttempt()));
      post(std::exchange(startCompletion_, nullptr), error);
      return;
    }
    settleRace();
  }

  void stop(Completion completion) override {
    if (!canStop()) return post(std::move(completion), invalidState("stop"));
    state_ = MachineState::stopping;
    stopCompletion_ = std::move(completion);
    for (Attempt& attempt : attempts_) {
      if (attempt.monitor && !attempt.end) attempt.monitor->kill();
    }
  }

  bool requestStop() override {
    if (!canRequestStop()) return false;
    bool delivered = false;
    for (std::size_t i = 0; i < attempts_.size(); ++i) {
      Attempt& attempt = attempts_[i];
      if ((winner_ && *winner_ != i) || !attempt.monitor || attempt.end || !attempt.monitorReady) continue;
      delivered = attempt.monitor->send(kPowerButton) || delivered;
    }
    return delivered;
  }

  void setDelegate(std::weak_ptr<VirtualMachineDelegate> delegate) override { delegate_ = std::move(delegate); }

  std::size_t networkDeviceCount() const override { return configuration_.networkDevices.size(); }
  std::size_t directorySharingDeviceCount() const override { return configuration_.directorySharingDevices.size(); }

  std::optional<QemuAccelerator> accelerator() const {
    if (!winner_ || !released_) return std::nullopt;
    return attempts_[*winner_].launch.accelerator;
  }

 private:
  static VirtualMachineError invalidState(const char* operation) {
    return VirtualMachineError(VirtualMachineErrorCode::invalidState,
                               std::string("The virtual machine cannot ") + operation + " in its current state.");
  }

  void post(Completion completion, std::optional<VirtualMachineError> error) {
    if (!completion) return;
    queue_.async([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  bool racing() const { return attempts_.size() > 1; }

  // Spawns attempt `i`; the reason when it could not be spawned.
  std::optional<std::string> launchEmulator(std::size_t i) {
    const auto failure = [](const std::string& what) -> std::optional<std::string> {
      return what + ": " + std::strerror(errno);
    };
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return failure("control socket");
    fs::UniqueFd control(sockets[0]);
    fs::UniqueFd emulatorControl(sockets[1]);
    int diagnostics[2];
    if (::pipe2(diagnostics, O_CLOEXEC) != 0) return failure("pipe");
    fs::UniqueFd diagnosticsRead(diagnostics[0]);
    fs::UniqueFd diagnosticsWrite(diagnostics[1]);
    fs::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return failure("eventfd");

    detail::EmulatorSpawn spawn;
    spawn.executable = emulator_;
    std::optional<ConsoleGate> gate;
    fs::UniqueFd consoleWrite;
    if (!configuration_.consolePorts.empty()) {
      const ConsolePortAttachment& port = configuration_.consolePorts.front();
      // Every attempt reads the owner's input directly: the owner speaks only after its ready
      // point reached it, and that happens only once every other attempt has been reaped.
      spawn.standardInput = port.readDescriptor;
      spawn.standardOutput = port.writeDescriptor;
      if (racing()) {
        int console[2];
        if (::pipe2(console, O_CLOEXEC) != 0) return failure("pipe");
        gate.emplace();
        gate->attemptConsole = fs::UniqueFd(console[0]);
        consoleWrite = fs::UniqueFd(console[1]);
        if (!process::setNonBlocking(gate->attemptConsole.get())) return failure("console pipe");
        gate->ownerConsole = port.writeDescriptor;
        gate->ready = configuration_.consoleReady;
        spawn.standardOutput = consoleWrite.get();
      }
    }
    spawn.arguments = qemuArguments(configuration_, attempts_[i].launch);
    // A racing KVM attempt yields the processor to the emulation: a KVM that works boots in a
    // fraction of emulation's time even so, and one that hangs spinning (as some hosts' do)
    // takes little from the attempt that will win.
    if (racing() && attempts_[i].launch.accelerator == QemuAccelerator::kvm) spawn.niceness = kRacingKvmNiceness;
    spawn.standardError = diagnosticsWrite.get();
    spawn.control = emulatorControl.get();
    auto pid = detail::spawnEmulator(spawn);
    if (!pid) return emulator_ + ": " + pid.error().message();

    auto processFd = process::openProcessDescriptor(*pid);
    if (!processFd) {
      ::kill(-*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {}
      return "process descriptor: " + processFd.error().message();
    }
    // The monitor's thread reaches the machine only through its queue and the weak token.
    const std::weak_ptr<QemuMachine*> token = token_;
    const dispatch::Queue queue = queue_;
    const auto onQueue = [token, queue](std::function<void(QemuMachine&)> step) {
      queue.async([token, step = std::move(step)] {
        if (auto alive = token.lock()) step(**alive);
      });
    };
    EmulatorMonitor::Handlers handlers;
    handlers.ready = [onQueue, i] { onQueue([i](QemuMachine& machine) { machine.emulatorReady(i); }); };
    handlers.consoleReady = [onQueue, i] { onQueue([i](QemuMachine& machine) { machine.consoleReady(i); }); };
    handlers.exit = [onQueue, i](EmulatorEnd end) {
      onQueue([i, end = std::move(end)](QemuMachine& machine) { machine.emulatorEnded(i, end); });
    };
    attempts_[i].monitor = std::make_unique<EmulatorMonitor>(
        *pid, std::move(*processFd), std::move(control), std::move(diagnosticsRead), std::move(wake),
        attempts_[i].launch.accelerator == QemuAccelerator::kvm, std::move(gate), std::move(handlers));
    return std::nullopt;
  }

  void emulatorReady(std::size_t i) {
    attempts_[i].monitorReady = true;
    if (state_ != MachineState::starting) return;
    state_ = MachineState::running;
    if (auto completion = std::exchange(startCompletion_, nullptr)) completion(std::nullopt);
  }

  // The first attempt to reach the owner's ready point wins; the others are ended at once.
  void consoleReady(std::size_t i) {
    if (winner_ || attempts_[i].end) return;
    winner_ = i;
    for (Attempt& attempt : attempts_) {
      if (&attempt != &attempts_[i] && attempt.monitor && !attempt.end) attempt.monitor->kill();
    }
    settleRace();
  }

  // The emulation attempt ended before the race was decided: the guest's fate under emulation
  // is the machine's (a guest that stops there stops under KVM too), so no KVM attempt that has
  // not spoken outlives it.
  void emulationDecides() {
    winner_ = attempts_.size() - 1;
    for (std::size_t j = 0; j + 1 < attempts_.size(); ++j) {
      if (attempts_[j].monitor && !attempts_[j].end) attempts_[j].monitor->kill();
    }
  }

  // A KVM attempt left alone wins; a winner's console is released once every other attempt has
  // been reaped, so no byte of theirs and no byte the owner writes can cross.
  void settleRace() {
    if (!winner_) {
      std::optional<std::size_t> alone;
      std::size_t alive = 0;
      for (std::size_t i = 0; i < attempts_.size(); ++i) {
        if (!attempts_[i].end) {
          ++alive;
          alone = i;
        }
      }
      if (alive != 1) return;
      winner_ = alone;
    }
    if (released_) return;
    for (std::size_t i = 0; i < attempts_.size(); ++i) {
      if (i != *winner_ && !attempts_[i].end) return;
    }
    released_ = true;
    if (attempts_[*winner_].monitor) attempts_[*winner_].monitor->release();
  }

  // The attempt whose end is the machine's: the winner, else the emulation attempt (the last).
  std::size_t reportedAttempt() const { return winner_.value_or(attempts_.size() - 1); }

  std::string reason(std::size_t i) const {
    const Attempt& attempt = attempts_[i];
    if (!attempt.startFailure.empty()) return attempt.startFailure;
    const EmulatorEnd& end = *attempt.end;
    return end.acceleratorFailure.empty() ? describeExit(end.diagnostics, end.status) : end.acceleratorFailure;
  }

  // Writes console bytes an attempt held at its end to the owner (the machine's queue waits
  // while the owner's descriptor is full; the owner reads it on a queue of its own).
  void deliverHeldConsole(const std::string& bytes) const {
    if (configuration_.consolePorts.empty()) return;
    const int fd = configuration_.consolePorts.front().writeDescriptor;
    for (std::size_t offset = 0; offset < bytes.size();) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      auto written =
          process::writeWithoutSigpipe(fd, bytes.data() + offset, std::min(bytes.size() - offset, kRelayChunkBytes));
      if (written) {
        offset += *written;
      } else if (written.error().code != EAGAIN) {
        return;
      }
    }
  }

  void emulatorEnded(std::size_t i, const EmulatorEnd& end) {
    attempts_[i].monitor->join();
    attempts_[i].end = end;
    if (!winner_ && i + 1 == attempts_.size()) emulationDecides();
    settleRace();
    for (const Attempt& attempt : attempts_) {
      if (!attempt.end) return;  // the machine ends with its last attempt
    }
    const std::size_t reported = reportedAttempt();
    // A released attempt that ended before its monitor saw the release left its bytes here.
    if (released_ && reported == winner_) deliverHeldConsole(attempts_[reported].end->heldConsole);
    const EmulatorEnd& last = *attempts_[reported].end;
    const MachineState before = state_;
    state_ = MachineState::stopped;
    const std::string why = reason(reported);
    if (before == MachineState::starting) {
      if (auto completion = std::exchange(startCompletion_, nullptr)) {
        completion(
            VirtualMachineError(VirtualMachineErrorCode::startFailed, "The virtual machine failed to start: " + why));
      }
      return;
    }
    if (before == MachineState::stopping) {
      if (auto completion = std::exchange(stopCompletion_, nullptr)) completion(std::nullopt);
      return;
    }
    std::shared_ptr<VirtualMachineDelegate> delegate = delegate_.lock();
    if (!delegate) return;
    if (last.acceleratorFailure.empty() && WIFEXITED(last.status) && WEXITSTATUS(last.status) == 0) {
      delegate->guestDidStopVirtualMachine(*this);
    } else {
      delegate->virtualMachineDidStopWithError(
          *this, VirtualMachineError(VirtualMachineErrorCode::stoppedWithError,
                                     "The virtual machine stopped with an error: " + why));
    }
  }

  Configuration configuration_;
  std::string emulator_;
  dispatch::Queue queue_;
  std::vector<Attempt> attempts_;
  std::optional<std::size_t> winner_;  // the attempt the owner gets
  bool released_ = false;              // the winner's console goes to the owner
  MachineState state_ = MachineState::stopped;
  bool used_ = false;
  Completion startCompletion_;
  Completion stopCompletion_;
  std::weak_ptr<VirtualMachineDelegate> delegate_;
  std::shared_ptr<QemuMachine*> token_;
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
  std::vector<QemuLaunch> launches{launch()};
  if (options_.acceleration == Acceleration::automatic && launches.front().accelerator == QemuAccelerator::kvm) {
    if (configuration.consolePorts.empty()) {
      // Nothing would tell a KVM that runs the guest from one that hangs: emulation only.
      launches.front().accelerator = QemuAccelerator::tcg;
    } else {
      QemuLaunch emulation = launches.front();
      emulation.accelerator = QemuAccelerator::tcg;
      launches.push_back(std::move(emulation));
    }
  }
  return std::make_unique<QemuMachine>(configuration, options_.emulatorPath, std::move(launches), queue);
}

std::optional<QemuAccelerator> runningAccelerator(const VirtualMachine& machine) {
  const auto* qemu = dynamic_cast<const QemuMachine*>(&machine);
  return qemu == nullptr ? std::nullopt : qemu->accelerator();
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
