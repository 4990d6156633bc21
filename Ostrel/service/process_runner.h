// Runs one local executable to completion and reports what it printed, bounded in size and
// time; the only place the runner service starts a child. The call blocks its caller and never
// throws: a failed launch, a time-out and a failed input are all described in the result.
//
// The child runs under the shared supervision mechanism (Platform/process/supervised_child.h):
// its own session, both output streams read continuously through non-blocking descriptors with
// limit + 1 bytes kept per stream and the rest dropped, input text written by a concurrent writer
// within the time-out. This runner's policy: each text is cut to `limit` characters with a
// marker, a stop escalates from SIGTERM to SIGKILL with 1 and 5 second grace periods, a child
// that had to be stopped reports -9, and the runner's own sentences end the error text. Every
// descriptor the run opens is closed before the call returns, whatever happens.
//
//   ProcessRunnerResult result = ProcessRunner::run({.executable = "/usr/local/bin/codex",
//                                                    .arguments = {"--version"},
//                                                    .outputLimit = 4096, .timeoutSeconds = 5});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/dispatch/group.h"
#include "Platform/process/supervised_child.h"
#include "Support/base64/base64.h"

namespace ostrel {

struct ProcessRunnerResult {
  // The child's status: its exit code, or the number of the signal that ended it; -9 after a
  // time-out or a stop; -1 when it could not be started.
  std::int32_t exitCode = 0;
  std::string stdout{};  // trimmed text of the captured output (see ProcessRunner::outputText)
  std::string stderr{};  // the same, followed by the runner's own message after a time-out or input failure
  bool timedOut = false;
  std::int64_t durationMs = 0;
  bool cancelled = false;                     // no caller can cancel a run
  bool cancellationUnresolved = false;        // the child was stopped while its input was being written
  std::optional<support::Bytes> rawStdout{};  // at most limit + 1 bytes exactly as read

  friend bool operator==(const ProcessRunnerResult&, const ProcessRunnerResult&) = default;
};

struct ProcessRunRequest {
  std::string executable{};  // absolute path, run as given
  std::vector<std::string> arguments{};
  std::optional<std::string> workingDirectory{};  // applied when present and non-empty
  std::int64_t outputLimit = 0;                   // characters kept per stream; a negative limit counts as 0
  // The child's whole environment when present; the service's own when absent.
  std::optional<std::map<std::string, std::string>> environment{};
  // Written to the child's standard input (as UTF-8) when present, even empty, and then closed;
  // without it the child's standard input is /dev/null.
  std::optional<std::string> inputText{};
  double timeoutSeconds = 0;
};

class ProcessRunner {
 public:
  // Waits on a group for at most `seconds`; true when it finished in time. Used for the grace
  // periods of the stop sequence.
  using Waiter = platform::process::ExitWaiter;

  static constexpr double terminateGraceSeconds = 1;
  static constexpr double killGraceSeconds = 5;
  // The runner's own sentences, appended to the error text.
  static constexpr std::string_view timedOutMessagePrefix = "\nProcess timed out after ";
  static constexpr std::string_view inputFailedMessagePrefix = "\nProcess input failed: ";
  static constexpr std::string_view unresolvedCleanupMessage = " Child or descendant cleanup remains unresolved.";
  static constexpr std::string_view truncationMarker = "\n... output truncated ...";

  ProcessRunner() = delete;

  static ProcessRunnerResult run(const ProcessRunRequest& request, const Waiter& waiter = waitForExit);

  static bool waitForExit(const platform::dispatch::Group& group, double seconds);

  // UTF-8 text of the bytes (empty when they are not valid UTF-8), trimmed of white space and line
  // ends, cut to `limit` characters followed by "\n... output truncated ..." when longer.
  static std::string outputText(std::string_view bytes, std::int64_t limit);
};

}  // namespace ostrel
