/*
 * Decides whether a task environment is well formed and lists the roots a command may work in.
 * Scalar fields are tested first and the roots last; a root's shape is tested before it is
 * compared with another, so the comparisons work on plain absolute paths.
 */
#include "KivoProtocol/runner_host/execution_environment_rules.h"

#include "KivoProtocol/contracts/root_path.h"
#include "KivoProtocol/runner_host/text_rules.h"

namespace kivo::runner_host {
namespace {

// Counted in bytes, not characters: 256 pass, 257 do not.
bool hasBoundedLength(std::string_view text) { return !text.empty() && text.size() <= 256; }

bool inRange(std::int64_t value, std::int64_t maximum) { return value >= 1 && value <= maximum; }

// Roots compare under canonical equivalence.
bool isAtOrInside(std::string_view inner, std::string_view outer) {
  return kivo::rootContains(outer, inner, textEqual, textHasPrefix);
}

bool areApart(std::string_view a, std::string_view b) { return kivo::rootsApart(a, b, textEqual, textHasPrefix); }

// The views point into the environment's own strings and hold only while it lives unchanged.
std::vector<std::string_view> writableRoots(const RunnerHostExecutionEnvironment& environment) {
  std::vector<std::string_view> roots{environment.taskRoot};
  for (const auto* root : {&environment.workspaceRoot, &environment.stagingRoot, &environment.scratchRoot}) {
    if (*root) roots.push_back(**root);
  }
  return roots;
}

bool rootsAreSound(const RunnerHostExecutionEnvironment& environment) {
  const std::vector<std::string_view> writable = writableRoots(environment);
  for (std::string_view root : writable) {
    if (!kivo::isAbsoluteRootPath(root)) return false;
  }
  // Equality counts as inside, so staging may be the task root itself, but "/tasks/t1-staging" is
  // not inside "/tasks/t1". The workspace is left out of this loop and may lie elsewhere.
  for (const auto* inner : {&environment.stagingRoot, &environment.scratchRoot}) {
    if (*inner && !isAtOrInside(**inner, environment.taskRoot)) return false;
  }
  // Apart means neither equal nor nested. Staging at the task root therefore rules out a scratch
  // root, which must also lie in the task root.
  if (environment.stagingRoot && environment.scratchRoot &&
      !areApart(*environment.stagingRoot, *environment.scratchRoot)) {
    return false;
  }
  for (const std::string& readOnly : environment.readOnlyRoots) {
    if (!kivo::isAbsoluteRootPath(readOnly)) return false;
  }
  // Overlap is refused in both directions: with a workspace of "/work/project", read-only "/work"
  // and "/work/project/vendor" both fail.
  for (const std::string& readOnly : environment.readOnlyRoots) {
    for (std::string_view root : writable) {
      if (!areApart(readOnly, root)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<RunnerHostContractError> validateEnvironment(const RunnerHostExecutionEnvironment& environment) {
  const bool sound = hasBoundedLength(environment.environmentID) && isHexDigest(environment.environmentHash) &&
                     hasBoundedLength(environment.cancellationHandleID) &&
                     inRange(environment.maxDeadlineMilliseconds, kMaximumEnvironmentDeadlineMilliseconds) &&
                     inRange(environment.maxOutputBytes, kMaximumEnvironmentOutputBytes) &&
                     inRange(environment.maxProcessCount, kMaximumEnvironmentProcessCount) &&
                     environment.networkMode == kDenyByDefaultNetworkMode && rootsAreSound(environment);
  if (sound) return std::nullopt;
  return RunnerHostContractError::invalidWorkingDirectory;
}

// Staging and scratch roots are not offered. A workspace equal to the task root appears twice.
std::vector<std::string> allowedWorkingRoots(const RunnerHostExecutionEnvironment& environment) {
  std::vector<std::string> roots;
  if (environment.workspaceRoot) roots.push_back(*environment.workspaceRoot);
  roots.push_back(environment.taskRoot);
  roots.insert(roots.end(), environment.readOnlyRoots.begin(), environment.readOnlyRoots.end());
  return roots;
}

}  // namespace kivo::runner_host
