// From one decoded invocation to one result. The runner host acts only when its parent is the
// signed host application, it is itself the signed, entitled helper of the same team, and the
// plan's journal holds a live runner lease naming exactly this process, this launch nonce and
// this command; the parent is checked again after the lease was read. It then routes the
// command: the Linux guest, the developer-tool worker, or a catalog command. Every refusal is a
// result carrying errorCode and errorMessage; nothing here throws.
//
//   RunnerHostExecutionResult result = dispatchInvocation(invocation, RunnerHostServices::live());
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Brannic/core/apple_developer_worker.h"
#include "Brannic/core/catalog_executables.h"
#include "Brannic/core/identity_checks.h"
#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"

namespace brannic {

using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;

// What the dispatcher relies on outside the invocation.
struct RunnerHostServices {
  std::shared_ptr<const RunnerHostIdentityChecks> identity;
  std::function<std::string()> operatorStorageDirectory;
  CatalogExecutables executables;
  // Runs "linux.run.v1" once the invocation and its lease were admitted; `parent` is the
  // verified start of the parent process.
  std::function<RunnerHostExecutionResult(const RunnerHostInvocation& invocation,
                                          const RunnerHostCommandDescriptor& descriptor,
                                          const RunnerHostChildIdentity& parent)>
      runLinux;
  // Builds the developer-tool worker for "xcode.apple.run.v1"; without one the command is
  // refused as unavailable.
  AppleDeveloperWorkerFactory makeAppleWorker;

  // The running program's signatures, directories, executables and Linux worker (put together
  // outside core/, which does not know the workers).
  static RunnerHostServices live();
};

RunnerHostExecutionResult dispatchInvocation(const RunnerHostInvocation& invocation,
                                             const RunnerHostServices& services);

}  // namespace brannic
