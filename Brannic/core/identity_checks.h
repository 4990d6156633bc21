// The facts the runner host establishes about its parent and itself before it acts: the owner
// application's team (read from the signature of the application that encloses the runner
// host), the parent process's signed identity, the runner host's own valid signature and
// app-group entitlement, and its own bundle identifier and version. The dispatcher and desktop
// mode ask only this interface; SignedRunnerHostIdentity answers from real signatures, tests
// may substitute fakes. Every failure is "none" or false; no answer says which step failed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "KivoProtocol/runner_host/runner_host_process_identity.h"

namespace brannic {

using kivo::runner_host::RunnerHostParentProcessIdentity;

class RunnerHostIdentityChecks {
 public:
  virtual ~RunnerHostIdentityChecks() = default;

  // The team of the validly signed "com.velmora.korvane" application that encloses the runner
  // host, or nothing.
  virtual std::optional<std::string> ownerTeamIdentifier() const = 0;

  // The signed identity of the running process `pid` (>= 2), checked against the requirement
  // that it is the host application signed under the owner's team; nothing otherwise.
  virtual std::optional<RunnerHostParentProcessIdentity> parentProcessIdentity(pid_t pid) const = 0;

  // The runner host's own bundle and signature are valid, it is "com.velmora.korvane.runnerhost"
  // with a version, the owner application is valid, both teams are the same, and the runner
  // host holds the app-group entitlement.
  virtual bool verifyRunnerHostSignature() const = 0;

  // The runner host's own signed entitlements list the shared app group.
  virtual bool hasAppGroupEntitlement() const = 0;

  // The runner host bundle's identifier and its "CFBundleVersion".
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual std::optional<std::string> bundleVersion() const = 0;
};

}  // namespace brannic
