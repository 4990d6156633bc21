// One approved developer-tool task ("xcode.apple.run.v1") from admission to its one result:
// the lease and deadline re-checked before every stage, the toolchain and sources proved to be
// the approved ones, the project prepared in the task's own new directory, then the target's
// stages (Swift package, macOS app, iOS Simulator), each a supervised child with its logs under
// Diagnostics and a bounded record in the evidence. Simulators and apps it creates outside its
// directory are announced in an ownership record in the journals directory before they exist
// and acknowledged after; an owned simulator is deleted whatever happened. Runs synchronously
// on the main thread; run() never throws.
//
//   NativeAppleDeveloperWorker worker(invocation, descriptor, services);  // throws on refusal
//   RunnerHostExecutionResult result = worker.run();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brannic/core/apple_developer_worker.h"
#include "Brannic/core/captured_command.h"
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"
#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "Platform/workspace/application_workspace.h"
#include "Support/json/value.h"

namespace brannic {

using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner_host::RunnerHostAppleEvidence;
using kivo::runner_host::RunnerHostAppleInvocation;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostProcessIdentity;

namespace native_apple_text {
inline constexpr std::string_view noEnvironment = "Native execution requires an approved task environment.";
inline constexpr std::string_view deadlineExpired = "Native task deadline expired.";
inline constexpr std::string_view inspectDiagnostics = "Inspect the retained task diagnostics.";
inline constexpr std::string_view toolchainChanged = "Xcode or its compiler/SDK identity changed after approval.";
inline constexpr std::string_view noSimulatorSDK = "The approved Xcode has no installed iOS Simulator SDK.";
inline constexpr std::string_view sourceIdentityInvalid = "Source content identity is invalid.";
inline constexpr std::string_view sourceChanged =
    "Source changed after approval; review the current revision before running.";
inline constexpr std::string_view recordNotPersisted = "Native resource ownership could not be persisted.";
inline constexpr std::string_view recordDirectoryChanged = "Native resource directory changed.";
inline constexpr std::string_view recordNotDurable = "Native resource ownership durability is unresolved.";
inline constexpr std::string_view simulatorCleanupUnresolved = "Owned simulator cleanup is unresolved.";
inline constexpr std::string_view outputBudget =
    "Native evidence exceeded the approved output budget; inspect the task diagnostics.";
inline constexpr std::string_view toolchainChangedDuringBuild =
    "The Apple compiler or SDK identity changed during the build; the result cannot be released.";
inline constexpr std::string_view notTaskExecutable = "SwiftPM did not return a task-owned executable.";
inline constexpr std::string_view launchIntentExists =
    "An Apple launch intent already exists; reconcile the original launch before retrying.";
inline constexpr std::string_view launchNotObserved =
    "The compiled Mac app launch was not observed. Reconcile before retrying.";
inline constexpr std::string_view appIdentityUnresolved = "Native app process identity is unresolved.";
inline constexpr std::string_view runtimeUnavailable =
    "The approved simulator runtime/device type is no longer available. No runtime download or physical-device "
    "fallback was attempted.";
inline constexpr std::string_view resourceOperationExists =
    "An Apple resource operation already exists. Reconcile it before creating another simulator.";
inline constexpr std::string_view creationUnresolved =
    "Simulator creation acknowledgement is unresolved; inspect the persisted resource intent.";
inline constexpr std::string_view captureCaseFailed = "The separate app capture case did not pass.";
inline constexpr std::string_view captureReadbackFailed = "App capture failed independent readback.";
inline constexpr std::string_view uiVerificationFailed = "UI verification failed. ";
inline constexpr std::string_view xctestNotConfirmed =
    "XCTest did not independently report passing supplied UI assertions and the separate app capture without "
    "failures.";
}  // namespace native_apple_text

inline constexpr std::int64_t kCleanupStageMilliseconds = 20'000;
inline constexpr std::int64_t kMaximumSourceBytes = 512'000;
inline constexpr std::int64_t kMaximumUITestBytes = 128'000;
inline constexpr auto kLaunchWaitSlice = std::chrono::milliseconds(20);

// What the worker uses of the world; tests substitute pieces.
struct NativeAppleWorkerServices {
  using Clock = std::chrono::steady_clock;
  std::string xcrun = "/usr/bin/xcrun";
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<RunnerHostAppleToolchain(const std::string& developerDirectory)> inspectToolchain =
      [](const std::string& directory) { return RunnerHostAppleToolchain::inspect(directory); };
  // The plan's lease as the journal holds it now; nothing when there is none.
  std::function<std::optional<kivo::runner::RunnerLeaseRecord>(const RunnerHostInvocation&)> readLease;
  std::function<std::optional<RunnerHostProcessIdentity>()> ownIdentity;
  std::function<RunnerHostExecutionResult(const CapturedCommand&)> runCommand = runCapturedCommand;
  std::shared_ptr<platform::workspace::ApplicationWorkspace> workspace;
  // Serves the main queue until `deadline` or until `done` answers true.
  std::function<void(Clock::time_point deadline, const std::function<bool()>& done)> runMainLoopUntil;
};

class NativeAppleDeveloperWorker final : public AppleDeveloperWorker {
 public:
  using Clock = NativeAppleWorkerServices::Clock;

  // Throws RunnerHostLinuxError: the argument parse's sentence, or noEnvironment.
  NativeAppleDeveloperWorker(RunnerHostInvocation invocation, RunnerHostCommandDescriptor descriptor,
                             NativeAppleWorkerServices services);

  RunnerHostExecutionResult run() override;

  // The pieces the target sequences are built from.
  RunnerHostExecutionResult runStage(const std::string& name, const std::string& executable,
                                     const std::vector<std::string>& arguments, bool cleanup);
  void requireSuccess(const RunnerHostExecutionResult& result) const;
  void verifyLeaseStillCurrent() const;
  std::string resourceRecordURL() const;
  static void persistResourceRecord(const support::json::Value& record, const std::string& location);
  void recordSimulatorState(const std::string& state, const std::optional<std::string>& udid);

  void runSwiftPackage();
  void runMacApp(const RunnerHostAppleToolchain& toolchain, const std::string& bundleIdentifier);
  void runSimulatorApp(const std::string& bundleIdentifier);

  const std::string& root() const { return root_; }
  const RunnerHostAppleEvidence& evidence() const { return evidence_; }

 private:
  support::json::Value recordBase(const std::string& state) const;
  void requireToolchainUnchanged() const;
  std::string swiftTool(const std::string& name) const;

  const RunnerHostInvocation invocation_;
  const RunnerHostCommandDescriptor descriptor_;
  NativeAppleWorkerServices services_;
  RunnerHostAppleInvocation approved_;
  std::string root_;
  Clock::time_point deadline_;
  RunnerHostAppleEvidence evidence_;
  std::optional<std::string> simulator_;
  std::optional<std::string> simulatorIntent_;
  bool budgetExceeded_ = false;
  bool nativeEffectUnresolved_ = false;
  bool processCleanupUnresolved_ = false;
};

// The services of the running program: the lease from the journal (checked against the operator
// storage directory), this process's identity, the main run loop and the live workspace; `xcrun`
// is the one the installation carries (Brannic/core/installed_developer_tools.h).
NativeAppleWorkerServices liveNativeAppleWorkerServices(std::function<std::string()> operatorStorageDirectory,
                                                        std::string xcrun);

}  // namespace brannic
