/*
 * Turns an argument vector into one of two runs and an exit status. In invocation mode bytes flow
 * from a bounded, timed read through JSON decoding to the dispatcher and back out as one encoded
 * line: the dispatcher is reached only after a full decode, and the output is touched only after a
 * full encode. In desktop mode the parent process must pass the identity checks before a session
 * is built, started and run. Both modes take their descriptors and collaborators as parameters,
 * and runnerHostMain supplies the live ones.
 */
#include "Brannic/core/runner_host_entry.h"

#include <signal.h>
#include <unistd.h>

#include "Brannic/core/signed_identity_checks.h"
#include "Brannic/core/standard_input.h"
#include "Platform/process/pipe.h"
#include "Support/json/codec.h"
#include "Support/json/writer.h"

namespace brannic {

using kivo::runner_host::kDesktopModeArgument;
using kivo::runner_host::kExitNoPermission;
using kivo::runner_host::kExitSoftware;
using kivo::runner_host::kExitUsage;
using kivo::runner_host::kInternetArgument;
using kivo::runner_host::kInvocationReadWindow;
using kivo::runner_host::kMaximumInvocationBytes;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostParentProcessIdentity;

namespace {

// Loops because one write may take only part of the bytes: if 10 are offered and 4 are taken, the
// view drops those 4 and the next pass offers 6. An error or a write of zero bytes returns false,
// so a write without progress cannot loop forever; earlier bytes may already be out by then.
bool writeEverything(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    platform::fs::Result<std::size_t> written = platform::process::writeWithoutSigpipe(fd, bytes.data(), bytes.size());
    if (!written || *written == 0) return false;
    bytes.remove_prefix(*written);
  }
  return true;
}

// The line a failed desktop start leaves: {"error": text}.
std::optional<std::string> errorLine(std::string_view text) {
  // The line is built in memory first, so an encoder exception leaves no half-written line behind.
  try {
    std::string json;
    support::json::Writer writer(json, support::json::EncoderSettings{});
    writer.beginObject();
    writer.key("error");
    writer.string(text);
    writer.endObject();
    return json;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

RunnerHostMode selectMode(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[1] == kDesktopModeArgument) return {true, false};
  if (arguments.size() == 3 && arguments[1] == kDesktopModeArgument && arguments[2] == kInternetArgument) {
    return {true, true};
  }
  return {false, false};
}

std::optional<std::size_t> firstArgumentNotTaken(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  // Indices here leave out the program's name, unlike in selectMode: "--kivo-desktop-v1" followed
  // by "--frobnicate" gives 1, not 2.
  if (arguments[0] != kDesktopModeArgument) return 0;
  if (arguments.size() == 1) return std::nullopt;
  if (arguments[1] != kInternetArgument) return 1;
  if (arguments.size() == 2) return std::nullopt;
  return 2;
}

int runInvocationMode(int input, int output, const InvocationDispatcher& dispatch) {
  // A fixed point on the steady clock, so setting the system's time neither stretches nor shrinks
  // the read window.
  const auto deadline = std::chrono::steady_clock::now() + kInvocationReadWindow;
  const std::optional<std::string> bytes = readStandardInput(input, kMaximumInvocationBytes, deadline);
  if (!bytes) return kExitUsage;
  RunnerHostInvocation invocation;
  try {
    support::json::decode(*bytes, invocation);
  } catch (const std::exception&) {
    return kExitUsage;
  }
  const RunnerHostExecutionResult result = dispatch(invocation);
  std::string encoded;
  try {
    encoded = support::json::encode(result);
  } catch (const std::exception&) {
    return kExitSoftware;
  }
  if (!writeEverything(output, encoded) || !writeEverything(output, "\n")) return kExitSoftware;
  return 0;
}

int runDesktopMode(const RunnerHostIdentityChecks& identity, bool internet, int output,
                   const DesktopSessionFactory& makeSession) {
  const pid_t parent = ::getppid();
  const std::optional<std::string> team = identity.ownerTeamIdentifier();
  if (!team) return kExitNoPermission;
  const std::optional<RunnerHostParentProcessIdentity> parentIdentity = identity.parentProcessIdentity(parent);
  // Both identity refusals return before makeSession is called, so no session exists and nothing
  // is written.
  if (!parentIdentity || !parentIdentity->matches(*team)) return kExitNoPermission;
  // Desktop mode has no cancellation of its own: SIGTERM ends it (and, through the emulator's
  // parent-death signal, the guest) by its default action.
  sigset_t terminate;
  // The set holds SIGTERM alone; other signals that were blocked stay blocked.
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);

  const DesktopSession session = makeSession(
      [output](std::string_view line) { (void)(writeEverything(output, line) && writeEverything(output, "\n")); });
  // Only the start is guarded: its failure is told by the line and not by the status, which stays
  // 0. An exception from run passes through to the caller.
  try {
    session.start(internet);
  } catch (const std::exception& error) {
    if (const std::optional<std::string> line = errorLine(error.what())) {
      (void)(writeEverything(output, *line) && writeEverything(output, "\n"));
    }
    return 0;
  }
  session.run();
  return 0;
}

int runnerHostMain(const std::vector<std::string>& arguments) {
  const RunnerHostMode mode = selectMode(arguments);
  if (mode.desktop) {
    return runDesktopMode(*SignedRunnerHostIdentity::forRunningProgram(), mode.internet, STDOUT_FILENO,
                          liveDesktopSession());
  }
  return runInvocationMode(STDIN_FILENO, STDOUT_FILENO, [](const RunnerHostInvocation& invocation) {
    return dispatchInvocation(invocation, RunnerHostServices::live());
  });
}

}  // namespace brannic
