// One approved step run the way the host application runs it: the command descriptor and the
// invocation built and checked against the runner host's own catalog rules before anything is
// started, the plan's journal given a lease (prepared, then running with the started runner
// host's pid and start time, launch nonce digest, command digest and bundle revision), the
// runner host run to its result line, and the lease closed with what the result says.
//
//   RunnerStepRequest step{.workspace = "/src/app", .command = CatalogStep{"filesystem.list", {}}};
//   RunnerStepOutcome outcome = runStep(step, HostInstallation::current());
//   outcome.result.exitCode; outcome.evidence;   // evidence only for Linux runs
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HostApp/cli/host_installation.h"
#include "HostApp/runner/runner_host_process.h"
#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"
#include "Support/uuid/uuid.h"

namespace korvane {

inline constexpr std::int64_t kCatalogDefaultDeadlineMilliseconds = 30'000;
inline constexpr std::int64_t kLinuxDefaultDeadlineMilliseconds = 120'000;
inline constexpr std::int64_t kAppleDefaultDeadlineMilliseconds = 600'000;
inline constexpr std::int64_t kStepOutputLimitBytes = 65'536;

// A command of the runner host's catalog with its arguments.
struct CatalogStep {
  std::string commandID;
  std::vector<std::string> arguments;
};

// An approved source run in the Linux guest ("linux.run.v1").
struct LinuxStep {
  std::string source;                         // relative to the workspace, or absolute inside it
  std::string language;                       // "sh", "python3", "node"
  std::optional<std::string> manifestSHA256;  // default: the one installed guest manifest
};

// An approved source built and run with the developer tools ("xcode.apple.run.v1").
struct AppleStep {
  std::string target;  // "swift", "macos", "ios"
  std::string source;  // relative to the workspace, or absolute inside it
  std::string developerDirectory;
  std::string toolchainSHA256;
  // The iOS Simulator target only.
  std::optional<std::string> runtime;
  std::optional<std::string> deviceType;
  std::optional<std::string> uiTests;
};

struct RunnerStepRequest {
  std::string workspace;
  std::variant<CatalogStep, LinuxStep, AppleStep> command;
  std::optional<std::int64_t> deadlineMilliseconds;
  std::optional<support::Uuid> planID;  // default: a new plan
  std::optional<std::chrono::milliseconds> cancelAfter;
};

struct RunnerStepOutcome {
  kivo::runner_host::RunnerHostInvocation invocation;
  std::string journalPath;
  support::Uuid cancellationID;  // the lease's, for a later plan cancellation
  RunnerHostRun run;
  kivo::runner_host::RunnerHostExecutionResult result;
  std::optional<kivo::runner_host::RunnerHostLinuxEvidence> evidence;
  std::optional<kivo::runner_host::RunnerHostAppleEvidence> appleEvidence;
  kivo::runner::RunnerLeaseState leaseState = kivo::runner::RunnerLeaseState::prepared;
};

// What `--arg` a catalog command accepts, in words ("no --arg (its fixed arguments are filled
// in)", "--arg push --arg REMOTE --arg HEAD"): for its refusals and the help's catalog listing.
std::string catalogArgumentsAccepted(std::string_view commandID);

// The descriptor for `request` (workspace resolved, environment added where the catalog needs
// one), checked by the runner host's descriptor rules. A CommandError names the problem.
// Developer-tool tasks get `taskRoot` as their own task directory (created when missing).
kivo::runner_host::RunnerHostCommandDescriptor stepDescriptor(const RunnerStepRequest& request, const std::string& home,
                                                              const std::string& taskRoot = {});

// The lease state, cleanup and effect a result leaves in the journal.
void closeLease(kivo::runner::RunnerLeaseRecord& lease, const kivo::runner_host::RunnerHostExecutionResult& result,
                bool cancellationSent, support::Date now);

// The lease once the runner host gave no result, for `reason`: failed (cancelled when korvane
// cancelled it) when the invocation never reached it; cancelled or failed (what korvane did to it
// decides) when it and every process it left behind are known to have ended; unresolved only
// when that is not known.
void closeLeaseWithoutResult(kivo::runner::RunnerLeaseRecord& lease, const std::string& reason,
                             const RunnerHostRun& run, support::Date at);

// Runs the step; a CommandError when it could not be started or gave no result, a line that does
// not decode as this invocation's result counting as none (the lease is then closed by
// closeLeaseWithoutResult and the message ends with the plan ID and lease state). A run that
// korvane's cancel ended before its result (cancelledWithoutResult) and whose lease closed as
// cancelled has the status of a cancelled run, kExitNotDone.
RunnerStepOutcome runStep(const RunnerStepRequest& request, const HostInstallation& host);

}  // namespace korvane
