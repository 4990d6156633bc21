/*
 * Admits an invocation and then routes it by command ID. The parent's pid and start time are taken
 * once, before any check, and handed to checkAuthority, which measures its later answers against
 * that same process. Its order matters: the invocation is validated before its fields locate the
 * journal, and the parent is checked again after the lease. A worker or command starts only when
 * it returns no error.
 */
#include "Brannic/core/invocation_dispatch.h"

#include <unistd.h>

#include "Brannic/core/captured_command.h"
#include "Brannic/core/child_environment.h"
#include "Brannic/core/runner_lease_journal_reader.h"
#include "KivoProtocol/runner_host/apple_worker_route.h"
#include "KivoProtocol/runner_host/invocation_validation.h"

namespace brannic {

using kivo::runner_host::childIdentity;
using kivo::runner_host::contractRefusal;
using kivo::runner_host::errorDescription;
using kivo::runner_host::kRunnerHostIdentifier;
using kivo::runner_host::runAppleCommand;
using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostContractError;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostParentProcessIdentity;
using kivo::runner_host::RunnerHostProcessIdentity;
using kivo::runner_host::validateInvocation;
using kivo::runner_host::validateLease;

namespace {

using Error = RunnerHostContractError;

// The parent is the signed host application of the owner's team.
bool parentIsHostApplication(const RunnerHostIdentityChecks& identity, pid_t parent) {
  const std::optional<std::string> team = identity.ownerTeamIdentifier();
  if (!team) return false;
  const std::optional<RunnerHostParentProcessIdentity> parentIdentity = identity.parentProcessIdentity(parent);
  return parentIdentity && parentIdentity->matches(*team);
}

// A pid can be reused, so the start time goes with it to tell processes apart. If the start cannot
// be read, both parts are zero and validateLease is given those.
RunnerHostProcessIdentity ownProcessIdentity() {
  const pid_t pid = ::getpid();
  const std::optional<RunnerHostChildIdentity> start = childIdentity(pid);
  return RunnerHostProcessIdentity{pid, start ? start->seconds : 0, start ? start->microseconds : 0};
}

// Steps that establish who may act; the first failure is the refusal.
std::optional<Error> checkAuthority(const RunnerHostInvocation& invocation, const RunnerHostServices& services,
                                    pid_t parent, const std::optional<RunnerHostChildIdentity>& parentStart) {
  const RunnerHostIdentityChecks& identity = *services.identity;
  const std::string storage = services.operatorStorageDirectory();
  // This comes first because planID and journalDirectory are taken from the invocation to read the
  // journal below.
  if (auto refused = validateInvocation(invocation, storage)) return refused;
  // If the parent has exited, the system gives this process a new one. With parent 400 gone and
  // process 1 in its place, getppid() returns 1 and the invocation is refused.
  if (!parentStart || !parentIsHostApplication(identity, parent) || ::getppid() != parent) {
    return Error::parentIdentityUnverified;
  }
  if (!identity.hasAppGroupEntitlement() || !identity.verifyRunnerHostSignature()) return Error::invalidLeaseIdentity;
  const std::optional<kivo::runner::RunnerLeaseRecord> lease =
      RunnerLeaseJournalReader::read(invocation.planID, invocation.journalDirectory, storage);
  // A missing bundle identifier compares unequal to the constant, so it is refused like a wrong
  // one.
  if (!lease || identity.bundleIdentifier() != kRunnerHostIdentifier) return Error::invalidLeaseIdentity;
  const std::optional<std::string> version = identity.bundleVersion();
  // The lease must name the version of the bundle that is running. Empty versions are refused
  // first, or an empty revision in the lease would match one. The order also keeps version and
  // helper from being read when they are absent.
  if (!version || version->empty() || !lease->helper || lease->helper->bundleRevision != *version) {
    return Error::invalidLeaseIdentity;
  }
  if (auto refused = validateLease(invocation, *lease, ownProcessIdentity())) return refused;
  // The parent once more: still the same process, still the signed host application.
  if (::getppid() != parent || childIdentity(parent) != parentStart || !parentIsHostApplication(identity, parent)) {
    // The pid alone would not reveal a new process under the same number; its different start time
    // does. A start that can no longer be read also differs from the one taken at the beginning.
    return Error::parentIdentityUnverified;
  }
  return std::nullopt;
}

RunnerHostExecutionResult runCatalogCommand(const RunnerHostInvocation& invocation,
                                            const RunnerHostCommandDescriptor& descriptor,
                                            const RunnerHostServices& services) {
  // A command that resolves to no file becomes a refusal with its own code, executable_rejected,
  // and no child is started.
  const std::optional<CommandLaunch> launch = services.executables.resolve(descriptor.commandID);
  if (!launch) {
    return RunnerHostExecutionResult::refusal(invocation, "executable_rejected",
                                              std::string(errorDescription(Error::executableNotAllowed)));
  }
  // The catalog's fixed arguments come before the descriptor's: git.status has four of them, so
  // its first own argument is the fifth.
  std::vector<std::string> arguments = launch->prefix;
  arguments.insert(arguments.end(), descriptor.argv.begin(), descriptor.argv.end());
  // Without an environment or a scratch root this stays empty, and the child's TMPDIR becomes
  // /tmp.
  const std::optional<std::string> scratch =
      descriptor.environment ? descriptor.environment->scratchRoot : std::optional<std::string>();
  return runCapturedCommand(CapturedCommand{invocation, descriptor, launch->executable, std::move(arguments),
                                            minimalChildEnvironment(scratch), true});
}

}  // namespace

RunnerHostExecutionResult dispatchInvocation(const RunnerHostInvocation& invocation,
                                             const RunnerHostServices& services) {
  const pid_t parent = ::getppid();
  const std::optional<RunnerHostChildIdentity> parentStart = childIdentity(parent);
  if (auto refused = checkAuthority(invocation, services, parent, parentStart)) {
    return contractRefusal(invocation, *refused);
  }
  const RunnerHostCommandDescriptor& descriptor = invocation.descriptor;
  if (descriptor.commandID == "linux.run.v1") {
    // The dereference relies on checkAuthority, which refuses when the parent's start could not be
    // read.
    return services.runLinux(invocation, descriptor, *parentStart);
  }
  if (descriptor.commandID == "xcode.apple.run.v1") {
    // An empty factory tests false, and the command then gets its result from runAppleCommand.
    if (services.makeAppleWorker) return runAppleDeveloperTask(services.makeAppleWorker, invocation, descriptor);
    return runAppleCommand(invocation, descriptor);
  }
  // IDs without a route above, unknown ones included, end here and depend on resolve finding an
  // executable.
  return runCatalogCommand(invocation, descriptor, services);
}

}  // namespace brannic
