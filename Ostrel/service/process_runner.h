// Runs one local executable to completion and reports what it printed, bounded in size and
// time; the only place the runner service starts a child. The call blocks its caller and never
// throws: a failed launch, a time-out and a failed input are all described in the result.
//
// Both output streams are read continuously through non-blocking descriptors while the child
// runs; limit + 1 bytes are kept per stream and the rest dropped, and each text is cut to `limit`
// characters with a marker. Input text is written by a concurrent writer within the time-out. A
// stop escalates from SIGTERM to SIGKILL (1 and 5 second grace periods) and reaches the child's
// whole process group: the child is spawned in a session of its own. The child's status is read
// only once it has ended; a child that had to be stopped reports -9. Every descriptor the run
// opens is closed exactly once before the call returns, whatever happens.
//
//   ProcessRunnerResult result = ProcessRunner::run({.executable = "/usr/local/bin/codex",
//                                                    .arguments = {"--version"},
//                                                    .outputLimit = 4096, .timeoutSeconds = 5});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/dispatch/group.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/read_source.h"
#include "Platform/fs/unique_fd.h"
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
  bool cancelled = false;               // no caller can cancel a run
  bool cancellationUnresolved = false;  // the child was stopped while its input was being written
  std::optional<support::Bytes> rawStdout{};  // at most limit + 1 bytes exactly as read

  friend bool operator==(const ProcessRunnerResult&, const ProcessRunnerResult&) = default;
};

struct ProcessRunRequest {
  std::string executable{};  // absolute path, run as given
  std::vector<std::string> arguments{};
  std::optional<std::string> workingDirectory{};  // applied when present and non-empty
  std::int64_t outputLimit = 0;                 // characters kept per stream; a negative limit counts as 0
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
  using Waiter = std::function<bool(const platform::dispatch::Group& group, double seconds)>;

  static constexpr double terminateGraceSeconds = 1;
  static constexpr double killGraceSeconds = 5;
  static constexpr std::size_t readChunkBytes = 16'384;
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

  // One child being watched: it leaves `exitGroup` once it has ended (not yet reaped).
  class Child;

  // The stop sequence: SIGTERM to the group the child leads and to the child, 1 second's grace,
  // then SIGKILL to both and 5 seconds more. Nothing is sent to a child that has already ended.
  struct StopOutcome {
    bool exited = false;     // the child ended within the grace periods
    bool signalled = false;  // a signal was sent
    bool descendantsUnverified = true;
  };
  static StopOutcome terminate(Child& child, const Waiter& waiter);

  // Keeps at most limit + 1 bytes of one output stream, read whenever the descriptor is readable.
  class BoundedPipeCapture {
   public:
    static std::shared_ptr<BoundedPipeCapture> start(platform::fs::UniqueFd handle, std::int64_t limit);
    ~BoundedPipeCapture();
    BoundedPipeCapture(const BoundedPipeCapture&) = delete;
    BoundedPipeCapture& operator=(const BoundedPipeCapture&) = delete;

    // Stops watching, drains what is available without waiting, closes the descriptor and gives
    // the bytes; later calls give the same bytes.
    support::Bytes finish();

    std::size_t limit() const { return limit_; }
    bool nonblocking() const { return nonblocking_; }

   private:
    BoundedPipeCapture(platform::fs::UniqueFd handle, std::int64_t limit);
    void onReadable();
    // One read of at most readChunkBytes; keeps what fits. The read's count: 0 at end of file,
    // negative when nothing was read. Caller holds lock_.
    long readAvailable();

    std::mutex lock_;
    support::Bytes data_;
    bool finished_ = false;
    platform::fs::UniqueFd handle_;
    std::size_t limit_;
    bool nonblocking_ = false;
    platform::dispatch::Queue queue_;
    std::optional<platform::dispatch::ReadSource> source_;
  };
};

}  // namespace ostrel
