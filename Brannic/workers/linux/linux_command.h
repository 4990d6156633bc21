// The runner host side of "linux.run.v1": parse the four approved arguments, re-read and
// re-hash the approved source, load the pinned guest manifest, hand the Linux guest worker one
// request, keep the main run loop turning while it runs (answering its repeated question
// whether the run must stop: a SIGTERM to the runner host, a change of parent, or a lease that
// no longer validates), and turn its outcome into a result whose stdout is the run's evidence.
// Main thread only; never throws.
//
//   RunnerHostExecutionResult result = runLinuxCommand(invocation, descriptor, parentIdentity, services);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Brannic/workers/linux/linux_virtual_machine_worker.h"
#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"

namespace brannic {

using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostProcessIdentity;

inline constexpr std::int64_t kLinuxSourceBudgetBytes = 512'000;
inline constexpr std::int64_t kLinuxMemoryMiB = 512;
inline constexpr std::int64_t kLinuxTransportVersion = 2;
inline constexpr std::string_view kLinuxResultNotObserved = "VM result was not observed.";

struct LinuxRunServices {
  std::function<std::shared_ptr<LinuxVirtualMachineWorker>()> makeWorker;  // a fresh worker per run
  std::string homeDirectory;                                               // where the guest assets lie below
  std::function<std::string()> operatorStorageDirectory;                   // for the lease re-reads
};

// What the stop predicate looks at.
struct LinuxStopContext {
  std::shared_ptr<const bool> stopRequested;  // set by the SIGTERM source
  RunnerHostChildIdentity parent;
  RunnerHostInvocation invocation;
  RunnerHostProcessIdentity self;  // zeros when the runner host's own identity is unreadable
  std::function<std::string()> operatorStorageDirectory;
};

// True as soon as the run must stop (checked in this order): SIGTERM; another parent; the
// parent's start identity unreadable or changed; no lease; a lease that fails validation.
bool linuxRunShouldStop(const LinuxStopContext& context);

RunnerHostExecutionResult runLinuxCommand(const RunnerHostInvocation& invocation,
                                          const RunnerHostCommandDescriptor& descriptor,
                                          const RunnerHostChildIdentity& parent, const LinuxRunServices& services);

}  // namespace brannic
