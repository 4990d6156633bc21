#include "KivoProtocol/runner_host/runner_host_process_identity.h"

#include "Support/json/codec.h"

namespace kivo::runner_host {

SUPPORT_JSON_DEFINE(RunnerHostProcessIdentity);

std::optional<RunnerHostChildIdentity> childIdentity(pid_t pid) {
  if (pid < 1) return std::nullopt;
  return platform::process::startIdentity(pid);
}

std::optional<RunnerHostProcessIdentity> RunnerHostProcessIdentity::of(pid_t pid) {
  if (pid < 2) return std::nullopt;
  const std::optional<platform::process::StartIdentity> start = platform::process::startIdentity(pid);
  if (!start || start->pid != pid) return std::nullopt;
  return RunnerHostProcessIdentity{start->pid, start->seconds, start->microseconds};
}

bool RunnerHostParentProcessIdentity::matches(std::string_view team) const {
  return pid >= 2 && codeSigned && bundleIdentifier == kHostApplicationIdentifier &&
         designatedIdentifier == kHostApplicationIdentifier && designatedRequirementMatches && teamIdentifier == team &&
         !team.empty();
}

}  // namespace kivo::runner_host
