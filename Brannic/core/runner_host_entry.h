// The runner host's process entry: the mode chosen by the argument vector alone, the bounded
// read of one invocation, the one result line and the exit statuses.
//
//   invocation mode (default): stdin -> one RunnerHostInvocation (at most 524,288 bytes, within
//     5 s) -> dispatch -> one compact JSON result + "\n" on stdout. Exit 0 when the line was
//     written (refusals included), 64 when no invocation could be read, 70 when the result
//     cannot be encoded, 74 when it could not be written; nothing else reaches stdout.
//   desktop mode (exactly "--kivo-desktop-v1", optionally then "--internet"): 77 with nothing
//     written unless the parent is the signed host application; else the desktop worker, or
//     one {"error": "..."} line when it cannot start, and exit 0.
//
// SIGTERM must be blocked before the call (see main.cpp): in invocation mode it is read by signal
// sources and cancels the running command; desktop mode unblocks it, so it ends the session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brannic/core/identity_checks.h"
#include "Brannic/core/invocation_dispatch.h"
#include "KivoProtocol/runner_host/runner_host_process_contract.h"

namespace brannic {

using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;

struct RunnerHostMode {
  bool desktop = false;
  bool internet = false;
};

// Desktop mode for exactly [program, "--kivo-desktop-v1"] (internet off) or
// [program, "--kivo-desktop-v1", "--internet"] (on); invocation mode for anything else.
RunnerHostMode selectMode(const std::vector<std::string>& arguments);

// The host application gives either no argument or one of the desktop forms; the index of the
// first argument (after the program's name) outside them, which the program refuses before it
// reads anything. Nothing when the arguments are one of its starter's forms.
std::optional<std::size_t> firstArgumentNotTaken(const std::vector<std::string>& arguments);

using InvocationDispatcher = std::function<RunnerHostExecutionResult(const RunnerHostInvocation&)>;

// Invocation mode on the given descriptors; `dispatch` answers the invocation once it was read.
int runInvocationMode(int input, int output, const InvocationDispatcher& dispatch);

// A desktop session as desktop mode drives it, once the parent was admitted: `start` throws when
// the session cannot start (its message becomes the one error line), `run` serves it until it ends.
struct DesktopSession {
  std::function<void(bool internet)> start;
  std::function<void()> run;
};
// Builds the session; every line it writes goes through `writeLine` (given without its line end).
using DesktopSessionFactory = std::function<DesktopSession(std::function<void(std::string_view line)> writeLine)>;

// Desktop mode on the given output descriptor, running the session `makeSession` builds.
int runDesktopMode(const RunnerHostIdentityChecks& identity, bool internet, int output,
                   const DesktopSessionFactory& makeSession);

// The running program's desktop session: the desktop worker on the installed pin, reading
// standard input (put together outside core/, which does not know the workers).
DesktopSessionFactory liveDesktopSession();

// The whole program: mode selection and the mode's run with the live services.
int runnerHostMain(const std::vector<std::string>& arguments);

}  // namespace brannic
