// Starting the runner host the way the host application does: a direct child in invocation
// mode (no arguments), whose start identity is handed to the caller (to record the lease) before
// the invocation is written; the invocation written and standard input closed within 5 seconds;
// standard output read to its end (bounded) while standard error is drained; the child reaped.
// A cancellation is a SIGTERM to the runner host: after a delay when asked, when this program
// itself receives SIGINT or SIGTERM (forwarded, when they could be blocked before any thread
// existed; a second one ends it with SIGKILL), and from a watchdog that ends a runner host which
// outlives every deadline. While it runs this program is the subreaper of its descendants, so
// that when the runner host ends without a result, whatever it left behind is ended and reaped
// here and the run is known to have left nothing running. A line the caller cannot take as the
// result counts as none. (A runner host that gave its result answers for what it leaves: an app
// it launched is meant to outlive it.)
//
//   RunnerHostRun run = runRunnerHost({.executable = brannic, .environment = env,
//                                      .invocation = encoded, .recordLease = record,
//                                      .acceptResult = [&](const std::string& line) { decode(line, result); }});
//   if (missingResultReason(run)) ... no result; run.descendantsEnded: nothing it started still runs ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_process_contract.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"

namespace korvane {

using kivo::runner_host::kMaximumInvocationBytes;
// Written within the window the runner host reads in, so a slow write is never cut short there.
inline constexpr std::chrono::seconds kInvocationWriteWindow = kivo::runner_host::kInvocationReadWindow;
inline constexpr std::size_t kMaximumResultBytes = 8'388'608;

struct RunnerHostRequest {
  std::string executable;
  std::vector<std::string> environment;
  std::string invocation;  // one encoded RunnerHostInvocation, at most kMaximumInvocationBytes
  // Called with the started runner host's identity before anything is written to it; an
  // exception ends the runner host (its standard input closed empty) and is passed on.
  std::function<void(const kivo::runner_host::RunnerHostProcessIdentity&)> recordLease;
  std::optional<std::chrono::milliseconds> cancelAfter;          // counted from the invocation's sending
  std::chrono::milliseconds watchdog{std::chrono::minutes(10)};  // SIGTERM, then SIGKILL 10 s later
  // Takes the result line of a runner host that exited 0 with exactly one, before anything it
  // left behind is judged; an exception refuses the line (its message says why), and the run
  // then has no result. Unset: any such line is the result.
  std::function<void(const std::string& line)> acceptResult;
};

struct RunnerHostRun {
  kivo::runner_host::RunnerHostProcessIdentity identity;
  std::optional<std::string> line;     // the result line without its "\n", when exactly one was written
  std::string output;                  // standard output as read (bounded)
  bool outputOverflowed = false;       // more than kMaximumResultBytes: the runner host was killed
  std::string standardError;           // the first 16 KiB
  bool exited = false;                 // ended by exit (else by a signal)
  int status = 0;                      // the exit status, or the signal number
  bool invocationSent = false;         // every byte written and standard input closed in time
  bool cancelSent = false;             // SIGTERM after the requested delay
  std::optional<int> forwardedSignal;  // the signal of ours that was passed on as SIGTERM
  bool killSent = false;               // SIGKILL: a second signal of ours, the watchdog or an overlong result
  bool watchdogFired = false;
  // Why acceptResult did not take the line as the result (the run then has none).
  std::optional<std::string> lineRefused;
  // The run gave no result, and every process the runner host left behind was ended (SIGKILL)
  // and reaped: nothing it started runs any more. False after a result, or when that could not
  // be established (no subreaper).
  bool descendantsEnded = false;
  std::size_t leftoversEnded = 0;  // how many processes were left behind and ended here
  // Whether this program ended the runner host (its watchdog, a cancellation, a signal to it).
  bool endedByUs() const noexcept { return watchdogFired || cancelSent || forwardedSignal.has_value(); }
};

// Runs one runner host to its end. A CommandError when it cannot be started or identified, or
// when the invocation is too large (then nothing is started).
RunnerHostRun runRunnerHost(const RunnerHostRequest& request);

// Why a run gave no result, in one sentence; nothing when it gave its line, exited 0 and the
// line was taken as the result.
std::optional<std::string> missingResultReason(const RunnerHostRun& run);

// Whether this program's own cancellation (the delayed one or a signal of ours passed on; not
// the watchdog) is why the run gave no result: the runner host was ended by the signal sent to
// it, before it could take that signal as a cancellation itself (it may not have blocked it
// yet), or exited 0 without writing anything. Such a run was cancelled rather than failed.
bool cancelledWithoutResult(const RunnerHostRun& run);

}  // namespace korvane
