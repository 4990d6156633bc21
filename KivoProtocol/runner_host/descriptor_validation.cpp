/*
 * Checks a command descriptor in a fixed order and stops at the first broken rule. Catalog
 * membership comes first, then what the worker commands demand, then the limits of the attached
 * environment, and last the general bounds on arguments, paths, input, output and deadline. The
 * order decides which error a caller sees when several rules are broken, so moving a check changes
 * answers.
 */
#include "KivoProtocol/runner_host/descriptor_validation.h"

#include <algorithm>

#include "KivoProtocol/runner_host/execution_environment_rules.h"
#include "KivoProtocol/runner_host/path_rules.h"
#include "KivoProtocol/runner_host/terminal_command_catalog.h"
#include "KivoProtocol/runner_host/text_rules.h"
#include "Support/path/path_pieces.h"

namespace kivo::runner_host {
namespace {

using Error = RunnerHostContractError;

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Two command IDs have extra rules; any other passes through. Input counts as soon as it is
// present, even with zero bytes, and a Linux deadline must lie within 1,000 to 300,000 ms, both
// ends included.
std::optional<Error> checkWorkerCommand(const RunnerHostCommandDescriptor& descriptor) {
  const bool isLinux = descriptor.commandID == "linux.run.v1";
  if (!isLinux && descriptor.commandID != "xcode.apple.run.v1") return std::nullopt;
  if (!descriptor.environment || descriptor.stdin || descriptor.cwd != ".") return Error::unsupportedCapability;
  if (isLinux && (descriptor.deadlineMilliseconds < kMinimumLinuxDeadlineMilliseconds ||
                  descriptor.deadlineMilliseconds > kMaximumLinuxDeadlineMilliseconds)) {
    return Error::unsupportedCapability;
  }
  return std::nullopt;
}

// Dereferences the environment, so the caller must have seen that it is set. Exceeding its
// deadline or output limit is reported as invalidWorkingDirectory: 60,001 ms against a maximum of
// 60,000 never reaches the deadlineOutOfRange check.
std::optional<Error> checkEnvironmentBounds(const RunnerHostCommandDescriptor& descriptor) {
  const RunnerHostExecutionEnvironment& environment = *descriptor.environment;
  if (auto refused = validateEnvironment(environment)) return refused;
  // The environment's roots have just passed a check that refuses dot segments and trailing
  // slashes, so only the descriptor's side needs standardizing: "/tasks/./t1/" then equals
  // "/tasks/t1".
  const std::string workingRoot = standardizedPath(descriptor.workingRoot);
  const std::vector<std::string> allowed = allowedWorkingRoots(environment);
  const bool rootAllowed = std::any_of(allowed.begin(), allowed.end(),
                                       [&](const std::string& root) { return textEqual(workingRoot, root); });
  if (!rootAllowed || descriptor.deadlineMilliseconds > environment.maxDeadlineMilliseconds ||
      descriptor.outputLimitBytes > environment.maxOutputBytes) {
    return Error::invalidWorkingDirectory;
  }
  return std::nullopt;
}

// An empty list passes here and is left to the catalog's check. Sizes are in bytes.
bool argumentsAreBounded(const std::vector<std::string>& argv) {
  if (argv.size() > kMaximumArgumentCount) return false;
  return std::none_of(argv.begin(), argv.end(), [](const std::string& argument) {
    return argument.empty() || argument.size() > kMaximumArgumentBytes || containsLineBreakOrNul(argument);
  });
}

bool isBoundedWorkingRoot(std::string_view root) {
  return !root.empty() && root.size() <= kMaximumDescriptorPathBytes && root.starts_with('/') && !hasNul(root);
}

bool isBoundedCwd(std::string_view cwd) {
  if (cwd.empty() || cwd.size() > kMaximumDescriptorPathBytes || cwd.starts_with('/') || cwd == "~" || hasNul(cwd)) {
    return false;
  }
  // Whole components are compared, so "src/../.." is refused while "a..b" is an ordinary name.
  const std::vector<std::string_view> components = support::path::nonEmptyPathPieces(cwd);
  return std::find(components.begin(), components.end(), "..") == components.end();
}

}  // namespace

std::optional<RunnerHostContractError> validateDescriptor(const RunnerHostCommandDescriptor& descriptor) {
  if (!TerminalCommandCatalog::isCommandID(descriptor.commandID)) return Error::unknownCommand;
  if (TerminalCommandCatalog::requiresEnvironment(descriptor.commandID) && !descriptor.environment) {
    return Error::unsupportedCapability;
  }
  if (auto refused = checkWorkerCommand(descriptor)) return refused;
  if (descriptor.environment) {
    if (auto refused = checkEnvironmentBounds(descriptor)) return refused;
  }
  if (!argumentsAreBounded(descriptor.argv)) return Error::invalidArguments;
  if (!TerminalCommandCatalog::validateArguments(descriptor.commandID, descriptor.argv)) return Error::invalidArguments;
  // For a command without an environment, this is the only check on its working root.
  if (!isBoundedWorkingRoot(descriptor.workingRoot)) return Error::invalidWorkingDirectory;
  if (!isBoundedCwd(descriptor.cwd)) return Error::invalidWorkingDirectory;
  if (descriptor.stdin && descriptor.stdin->size() > kMaximumStandardInputBytes) return Error::inputTooLarge;
  if (descriptor.outputLimitBytes < 1 || descriptor.outputLimitBytes > kMaximumOutputLimitBytes) {
    return Error::outputLimitExceeded;
  }
  if (descriptor.deadlineMilliseconds < 1 || descriptor.deadlineMilliseconds > kMaximumDeadlineMilliseconds) {
    return Error::deadlineOutOfRange;
  }
  return std::nullopt;
}

}  // namespace kivo::runner_host
