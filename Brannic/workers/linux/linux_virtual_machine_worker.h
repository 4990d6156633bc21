// The Linux guest worker: boots the pinned guest as a throw-away machine (one processor,
// bounded memory, an entropy device and one console, nothing else), hands it the approved
// source over the console, waits for its answer under the run's deadline and output budget,
// stops the machine and reports one LinuxVirtualMachineResult. One worker serves one run.
//
// Everything runs on the main thread: start(), the 0.05-second supervision timer, the machine's
// callbacks and the console handling. The console is read on a background queue that only
// hands the bytes to the main queue. The result reaches the completion from the main run loop,
// which the caller keeps turning until it has arrived.
//
//   auto worker = LinuxVirtualMachineWorker::make();
//   worker->start(request, [&] { return stopRequested; }, [&](LinuxVirtualMachineResult r) { result = r; });
//   while (!result) RunLoop::main().runUntil(now + 20ms);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brannic/workers/linux/linux_virtual_machine_request.h"
#include "KivoProtocol/runner_host/linux_virtual_machine_result.h"
#include "Platform/dispatch/chunk_reader.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/timer.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/vm/virtual_machine.h"
#include "Support/base64/base64.h"

namespace brannic {

using kivo::runner_host::LinuxVirtualMachineResult;

class LinuxVirtualMachineWorker : public platform::vm::VirtualMachineDelegate,
                                  public std::enable_shared_from_this<LinuxVirtualMachineWorker> {
 public:
  using Clock = std::chrono::steady_clock;
  using CancellationProbe = std::function<bool()>;
  using Completion = std::function<void(LinuxVirtualMachineResult)>;

  static constexpr double minimumTimeoutSeconds = 1;
  static constexpr double maximumTimeoutSeconds = 300;
  static constexpr std::int64_t minimumMemoryMiB = 256;
  static constexpr std::int64_t maximumMemoryMiB = 1024;
  static constexpr std::int64_t minimumOutputLimitBytes = 1024;
  static constexpr std::int64_t maximumOutputLimitBytes = 1'048'576;
  static constexpr std::int64_t maximumSourceBytes = 512'000;
  static constexpr std::int64_t maximumAssetBytes = 67'108'864;
  static constexpr std::string_view kernelCommandLine = "console=hvc0 rdinit=/init panic=1";
  static constexpr auto tickInterval = std::chrono::milliseconds(50);
  static constexpr auto stopGrace = std::chrono::seconds(5);

  // What the worker runs on: the machines it makes and the clock it times the run by.
  struct Environment {
    std::shared_ptr<platform::vm::VirtualMachineBackend> backend;  // none: QEMU
    std::function<Clock::time_point()> now;                        // none: the steady clock
  };

  // A fresh worker; callbacks hold it weakly, so it lives in a shared_ptr.
  static std::shared_ptr<LinuxVirtualMachineWorker> make();
  static std::shared_ptr<LinuxVirtualMachineWorker> make(Environment environment);

  ~LinuxVirtualMachineWorker() override;

  // Admits the request and asks the machine to start. Throws LinuxVirtualMachineError (or the
  // platform's error, e.g. a file that cannot be read) before anything runs, in which case the
  // completion is never called. Main thread only (the process stops otherwise).
  void start(LinuxVirtualMachineRequest request, CancellationProbe cancellationRequested, Completion completion);

  // The admission checks, in order; throws LinuxVirtualMachineError or the platform's error.
  void admit(const LinuxVirtualMachineRequest& request) const;

  // The run's token, a fresh UUID in upper-case text form.
  const std::string& token() const { return token_; }
  bool finished() const { return finished_; }

  // The machine's notifications, on the main queue.
  void guestDidStopVirtualMachine(platform::vm::VirtualMachine& machine) override;
  void virtualMachineDidStopWithError(platform::vm::VirtualMachine& machine,
                                      const platform::vm::VirtualMachineError& error) override;

  struct PrivateTag {};
  LinuxVirtualMachineWorker(PrivateTag, Environment environment);

 private:
  using Termination = LinuxVirtualMachineResult::Termination;

  Clock::time_point now() const;
  void decide(Termination termination);
  void tick();
  void requestStop();
  void finish();
  void writePendingInput();
  void handleConsoleOutput(const std::string& chunk);
  void handleProtocol();
  void machineStarted(const std::optional<platform::vm::VirtualMachineError>& error);
  void machineStopped(const std::optional<platform::vm::VirtualMachineError>& error);
  // Runs `step` on the main queue after every console byte already written by the guest.
  void afterConsoleDrained(std::function<void(LinuxVirtualMachineWorker&)> step);
  platform::vm::Configuration configuration(int guestReads, int guestWrites) const;

  Environment environment_;

  std::unique_ptr<platform::vm::VirtualMachine> machine_;
  platform::fs::UniqueFd inputRead_;    // the guest's end of the host-to-guest pipe
  platform::fs::UniqueFd inputWrite_;   // the host's end, non-blocking
  platform::fs::UniqueFd outputRead_;   // the host's end of the guest-to-host pipe, non-blocking
  platform::fs::UniqueFd outputWrite_;  // the guest's end
  std::optional<platform::dispatch::Timer> timer_;
  std::unique_ptr<platform::dispatch::ChunkReader> reader_;
  std::string console_;
  std::string pendingInput_;
  std::size_t inputOffset_ = 0;
  bool sentInput_ = false;
  std::optional<LinuxVirtualMachineRequest> request_;
  std::string token_;
  Clock::time_point startedAt_;
  std::optional<Clock::time_point> stoppingAt_;
  std::optional<Termination> termination_;
  std::optional<std::int32_t> exitCode_;
  support::Bytes taskStdout_;
  support::Bytes taskStderr_;
  bool stopping_ = false;
  bool finished_ = false;
  CancellationProbe cancellationRequested_;
  Completion completion_;
};

}  // namespace brannic
