// The running program's services, put together where both the core and the workers are known:
// the core dispatches through them without including any worker.
#include "Brannic/core/invocation_dispatch.h"
#include "Brannic/core/operator_storage_directory.h"
#include "Brannic/core/signed_identity_checks.h"
#include "Brannic/workers/linux/linux_command.h"
#include "Platform/appgroup/standard_directories.h"

namespace brannic {

RunnerHostServices RunnerHostServices::live() {
  RunnerHostServices services;
  const std::shared_ptr<SignedRunnerHostIdentity> identity = SignedRunnerHostIdentity::forRunningProgram();
  services.identity = identity;
  services.operatorStorageDirectory = [identity] { return brannic::operatorStorageDirectory(identity->signingFacts()); };
  LinuxRunServices linuxRun;
  linuxRun.makeWorker = [] { return LinuxVirtualMachineWorker::make(); };
  linuxRun.homeDirectory = platform::appgroup::StandardDirectories::current().home;
  linuxRun.operatorStorageDirectory = services.operatorStorageDirectory;
  services.runLinux = [linuxRun](const RunnerHostInvocation& invocation, const RunnerHostCommandDescriptor& descriptor,
                              const RunnerHostChildIdentity& parent) {
    return runLinuxCommand(invocation, descriptor, parent, linuxRun);
  };
  return services;
}

}  // namespace brannic
