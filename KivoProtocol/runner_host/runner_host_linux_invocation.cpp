#include "KivoProtocol/runner_host/runner_host_linux_invocation.h"

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/hex/sha256_hex.h"

namespace kivo::runner_host {

RunnerHostLinuxInvocation RunnerHostLinuxInvocation::parse(const std::vector<std::string>& arguments) {
  const bool valid =
      arguments.size() == 4 && (arguments[0] == "sh" || arguments[0] == "python3" || arguments[0] == "node") &&
      kivo::KivoExecutionPlacementContract::isPortableWorkspacePath(arguments[1]) &&
      support::hex::isLowercaseSHA256Hex(arguments[2]) && support::hex::isLowercaseSHA256Hex(arguments[3]);
  if (!valid) throw RunnerHostLinuxError::invalid(std::string(runner_host_linux_text::invalidArguments));
  return RunnerHostLinuxInvocation{arguments[0], arguments[1], arguments[2], arguments[3]};
}

}  // namespace kivo::runner_host
