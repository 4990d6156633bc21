// One catalog command run as a supervised child and turned into a result: the working
// directory opened without links, the child spawned in its own session with the fixed
// environment, its input fed, both outputs captured within the limit while it runs, its
// deadline enforced, a SIGTERM to the runner host taken as a cancellation, its process group
// torn down, the outputs optionally redacted. Blocks the calling thread until the child has
// been torn down; never throws.
//
//   RunnerHostExecutionResult result = runCapturedCommand(
//       {invocation, descriptor, "/usr/bin/git", {"status"}, minimalChildEnvironment(std::nullopt), true});
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"

namespace brannic {

using kivo::runner_host::childIdentity;
using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;

inline constexpr std::string_view kCaptureSetupFailed =
    "Process output capture could not be prepared; no child was started.";
inline constexpr std::string_view kCaptureFailed =
    "Process output could not be fully observed; reconcile before retrying.";
inline constexpr std::string_view kTeardownUnresolved =
    "Command cancellation was requested; direct-child teardown could not be verified.";
inline constexpr std::string_view kDeadlineBeforeStart = "The command's deadline passed before it started.";
inline constexpr std::string_view kChildIdentityUnreadable =
    "The child process's start identity could not be read right after it was spawned; it was stopped before "
    "running unsupervised.";

struct CapturedCommand {
  const RunnerHostInvocation& invocation;         // only its identifiers are used
  const RunnerHostCommandDescriptor& descriptor;  // workingRoot, cwd, stdin, deadline, output limit
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  bool redact = true;
  // How the child's start identity is read right after the spawn (tests substitute failures).
  std::function<std::optional<RunnerHostChildIdentity>(pid_t)> readIdentity = childIdentity;
};

RunnerHostExecutionResult runCapturedCommand(const CapturedCommand& command);

// "<binary output N bytes>" for bytes that are not valid UTF-8, else the bytes as text.
std::string outputText(const std::string& bytes);

}  // namespace brannic
