// The running program's services, put together where both the core and the workers are known:
// the core dispatches through them without including any worker.
#include <unistd.h>

#include "Brannic/core/installed_developer_tools.h"
#include "Brannic/core/invocation_dispatch.h"
#include "Brannic/core/operator_storage_directory.h"
#include "Brannic/core/runner_host_entry.h"
#include "Brannic/core/signed_identity_checks.h"
#include "Brannic/workers/apple/native_apple_developer_worker.h"
#include "Brannic/workers/desktop/desktop_worker.h"
#include "Brannic/workers/linux/linux_command.h"
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/dispatch/run_loop.h"

namespace brannic {

using kivo::runner_host::loadInstalledDesktopManifestPin;
using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostInvocation;

// Builds the services in dependency order: the identity first, since the storage directory lookup
// captures it, then that lookup, which the Linux and the Apple services are both given.
RunnerHostServices RunnerHostServices::live() {
  RunnerHostServices services;
  const std::shared_ptr<SignedRunnerHostIdentity> identity = SignedRunnerHostIdentity::forRunningProgram();
  services.identity = identity;
  const InstalledDeveloperTools developerTools = InstalledDeveloperTools::forRunningProgram();
  services.executables = CatalogExecutables({}, developerTools.xcodebuild);
  // Shares ownership of the identity, so it outlives this function, and asks for the signing facts
  // at each call rather than now.
  services.operatorStorageDirectory = [identity] {
    return brannic::operatorStorageDirectory(identity->signingFacts());
  };
  LinuxRunServices linuxRun;
  // Wrapped in a function so that no virtual machine worker is made while the services are put
  // together.
  linuxRun.makeWorker = [] { return LinuxVirtualMachineWorker::make(); };
  linuxRun.homeDirectory = platform::appgroup::StandardDirectories::current().home;
  linuxRun.operatorStorageDirectory = services.operatorStorageDirectory;
  // Captures a copy of `linuxRun`, so its fields must be set before this line; a later change
  // would not reach the closure.
  services.runLinux = [linuxRun](const RunnerHostInvocation& invocation, const RunnerHostCommandDescriptor& descriptor,
                                 const RunnerHostChildIdentity& parent) {
    return runLinuxCommand(invocation, descriptor, parent, linuxRun);
  };
  const NativeAppleWorkerServices appleServices =
      liveNativeAppleWorkerServices(services.operatorStorageDirectory, developerTools.xcrun);
  // Each call makes a new worker for its own invocation and descriptor, while the services
  // captured here are set up once.
  services.makeAppleWorker = [appleServices](const RunnerHostInvocation& invocation,
                                             const RunnerHostCommandDescriptor& descriptor) {
    return std::make_unique<NativeAppleDeveloperWorker>(invocation, descriptor, appleServices);
  };
  return services;
}

// Returns a factory: the manifest pin is not loaded, and no worker made, until it is called with a
// line writer.
DesktopSessionFactory liveDesktopSession() {
  return [](std::function<void(std::string_view line)> writeLine) {
    DesktopWorker::Environment environment;
    environment.home = platform::appgroup::StandardDirectories::current().home;
    environment.manifestPin = loadInstalledDesktopManifestPin();
    environment.output = std::move(writeLine);
    environment.standardInput = STDIN_FILENO;
    // Shared by the two closures below, so the worker lives as long as either of them is held.
    const std::shared_ptr<DesktopWorker> worker = DesktopWorker::make(std::move(environment));
    DesktopSession session;
    session.start = [worker](bool internet) { worker->start(internet); };
    session.run = [worker] {
      while (!worker->finished()) {
        // The wait is cut into slices of one tick interval because finished() is checked only
        // between slices; an unbounded run could leave the end of the session unnoticed.
        platform::dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + DesktopWorker::tickInterval);
      }
    };
    return session;
  };
}

}  // namespace brannic
