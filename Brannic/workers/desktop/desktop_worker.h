// The desktop guest worker: verifies the pinned desktop runtime, boots one interactive graphical
// guest (two processors, 3 GiB, entropy, a network device only when asked, one console) and
// relays lines between standard input, the guest console and standard output until the session
// ends. Every buffer is bounded and every limit, overflow or broken console ends the session.
//
// Everything runs on the main thread: start(), the 0.05-second tick, the machine's callbacks and
// the handling of console and standard-input bytes, which readers on background queues only
// hand to the main queue. Clock, home directory, machine backend, manifest pin, parent probe and
// output go through the Environment, so tests drive the worker on scripted machines.
//
//   auto worker = DesktopWorker::make(environment);
//   worker->start(internet);                  // throws DesktopWorkerError
//   while (!worker->finished()) RunLoop::main().runUntil(now + 50ms);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "Platform/dispatch/chunk_reader.h"
#include "Platform/dispatch/timer.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/vm/virtual_machine.h"

namespace brannic {

using kivo::runner_host::RunnerHostDesktopGuestManifest;

// A failure of the worker's own checks; what() is the sentence shown to the user.
class DesktopWorkerError : public std::runtime_error {
 public:
  explicit DesktopWorkerError(const std::string& sentence) : std::runtime_error(sentence) {}
};

namespace desktop_text {
inline constexpr std::string_view runtimeMissing = kivo::runner_host::kDesktopRuntimeMissingText;
inline constexpr std::string_view identityInvalid = "Graphical runtime identity is invalid.";
inline constexpr std::string_view assetsChanged = "Graphical runtime assets are missing or changed.";
inline constexpr std::string_view checksumMismatch =
    "Graphical runtime checksum did not match. Restore the runtime before starting.";
inline constexpr std::string_view transportUnavailable = "Guest transport is unavailable.";
inline constexpr std::string_view notReadyInTime =
    "The graphical desktop did not become ready in time. Stop and try a fresh session.";
inline constexpr std::string_view stoppedDuringStartup = "The guest stopped during startup. ";
}  // namespace desktop_text

class DesktopWorker : public platform::vm::VirtualMachineDelegate, public std::enable_shared_from_this<DesktopWorker> {
 public:
  using Clock = std::chrono::steady_clock;

  // The installed guest's place and limits, as the host application's setup installs it.
  static constexpr std::string_view guestName = RunnerHostDesktopGuestManifest::guestName;
  static constexpr std::string_view assetsRelativePath = RunnerHostDesktopGuestManifest::assetsRelativePath;
  static constexpr std::size_t manifestLimitBytes = RunnerHostDesktopGuestManifest::manifestLimitBytes;
  static constexpr std::int64_t kernelLimitBytes = RunnerHostDesktopGuestManifest::kernelLimitBytes;
  static constexpr std::int64_t ramdiskLimitBytes = RunnerHostDesktopGuestManifest::ramdiskLimitBytes;
  static constexpr std::string_view kernelCommandLine = "console=hvc0 rdinit=/init panic=1 quiet";
  static constexpr std::string_view internetArgument = " kivo_internet=1";
  static constexpr int cpuCount = 2;
  static constexpr std::uint64_t memorySize = 3'221'225'472;

  static constexpr std::size_t guestBufferLimit = 2'000'000;
  static constexpr std::size_t imageTextLimit = 1'500'000;
  static constexpr std::size_t errorTextLimit = 400;     // characters
  static constexpr std::size_t diagnosticLimit = 1'200;  // characters
  static constexpr std::size_t hostBufferLimit = 32'768;
  static constexpr std::size_t pendingWriteLimit = 32'768;
  static constexpr std::size_t writeSize = 4'096;
  static constexpr std::size_t hostDeliverySize = 4'096;
  static constexpr auto tickInterval = std::chrono::milliseconds(50);
  static constexpr auto readinessLimit = std::chrono::seconds(90);
  static constexpr auto idleLimit = std::chrono::seconds(1'200);
  static constexpr auto sessionLimit = std::chrono::seconds(7'200);
  static constexpr auto stopGrace = std::chrono::seconds(4);

  struct Environment {
    std::shared_ptr<platform::vm::VirtualMachineBackend> backend;  // none: QEMU
    std::function<Clock::time_point()> now;                        // none: the steady clock
    std::string home;                                              // the user's home directory
    // The SHA-256 (lower-case hex) of the one manifest this worker boots; none: nothing boots.
    std::optional<std::string> manifestPin;
    std::function<pid_t()> parentProcess;  // none: getppid()
    // Receives each output line without its line end; none: written to standard output.
    std::function<void(std::string_view)> output;
    // Standard input to read; -1: none (the test hands bytes to handleHostInput itself).
    int standardInput = -1;
  };

  static std::shared_ptr<DesktopWorker> make(Environment environment);
  ~DesktopWorker() override;

  // Verifies the assets, builds and starts the guest. Throws DesktopWorkerError, the JSON
  // reader's error or the platform's error; nothing runs then. Main thread, once.
  void start(bool internet);
  void requestStop();
  void finish();
  bool finished() const { return finished_; }
  bool ready() const { return ready_; }
  bool stopping() const { return stopping_; }
  const std::string& startupDiagnostic() const { return startupDiagnostic_; }
  std::size_t pendingWriteBytes() const { return writes_.size() - writeOffset_; }

  // The relay: bytes from the guest console, bytes from standard input (empty: its end), and
  // the 0.05-second tick. Main thread.
  void handleGuestOutput(std::string_view bytes);
  // The console so far holds the line by which the guest announces its desktop ready.
  static bool consoleShowsReady(std::string_view console);
  void handleHostInput(std::string_view bytes);
  void tick();

  void guestDidStopVirtualMachine(platform::vm::VirtualMachine& machine) override;
  void virtualMachineDidStopWithError(platform::vm::VirtualMachine& machine,
                                      const platform::vm::VirtualMachineError& error) override;

  struct PrivateTag {};
  DesktopWorker(PrivateTag, Environment environment);

 private:
  Clock::time_point now() const;
  void writeOutputLine(std::string_view key, std::string_view value, bool isString);
  void handleGuestLine(std::string_view line);
  platform::vm::Configuration configuration(bool internet, const std::string& kernel, const std::string& ramdisk,
                                            int guestReads, int guestWrites) const;

  Environment environment_;
  std::unique_ptr<platform::vm::VirtualMachine> machine_;
  platform::fs::UniqueFd inputRead_;
  platform::fs::UniqueFd inputWrite_;
  platform::fs::UniqueFd outputRead_;
  platform::fs::UniqueFd outputWrite_;
  std::string guestBuffer_;
  std::string hostBuffer_;
  std::string writes_;
  std::size_t writeOffset_ = 0;
  std::optional<platform::dispatch::Timer> timer_;
  std::unique_ptr<platform::dispatch::ChunkReader> consoleReader_;
  std::unique_ptr<platform::dispatch::ChunkReader> inputReader_;
  bool ready_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  pid_t parentPID_;
  Clock::time_point startedAt_;
  Clock::time_point lastInputAt_;
  std::optional<Clock::time_point> stoppingAt_;
  std::string startupDiagnostic_;
};

}  // namespace brannic
