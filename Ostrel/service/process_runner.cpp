/*
 * Runs one child process from launch to result. After the working directory is opened and the
 * child started, a loop pumps its output, follows the input writer and watches the deadline, until
 * the child ends, the input fails or time runs out; the last two tear the child down. Only then is
 * the remaining output collected, the child reaped and the exit code chosen, and the runner's own
 * message is added last. The byte limit on capture and the character limit on text work together:
 * one spare byte is what reveals that output was cut.
 */
#include "Ostrel/service/process_runner.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>
#include <variant>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/unique_fd.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace ostrel {

namespace dispatch = platform::dispatch;
namespace fs = platform::fs;
namespace process = platform::process;

using Clock = std::chrono::steady_clock;

namespace {

// How long one look at the child waits at most for its end, its output or its writer.
constexpr std::chrono::milliseconds kActivityWait{50};
// Bounds the wait for a cancelled input writer to finish, so that a stuck writer cannot hold up
// the result.
constexpr double kInputStopWaitSeconds = 1;
// After the stop sequence, how long the runner still waits for the child to end before it leaves
// the reaping to the watcher.
constexpr double kFinalExitWaitSeconds = 1;
// Longer waits than this are treated as this long (a caller's time-out in seconds must fit a clock).
constexpr double kLongestWaitSeconds = 1e7;

std::string errorText(int code) { return std::generic_category().message(code); }

Clock::duration durationOf(double seconds) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // zero.
  if (!(seconds > 0)) return Clock::duration::zero();
  seconds = std::min(seconds, kLongestWaitSeconds);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The extra byte lets outputText notice an overrun: with a limit of 8, nine stored letters count
// as more than 8 characters and get the marker, while exactly eight do not. A negative limit
// becomes 0 and stores one byte.
std::size_t storedLimit(std::int64_t limit) { return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)) + 1; }

std::int32_t terminationStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // The bare signal number is returned, without the 128 that shells add, so a child killed by
  // signal 11 and one that exits with 11 give the same value.
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

bool ProcessRunner::waitForExit(const dispatch::Group& group, double seconds) {
  return process::waitForExit(group, seconds);
}

// ---- Text ------------------------------------------------------------------------------------

std::string ProcessRunner::outputText(std::string_view bytes, std::int64_t limit) {
  // The bytes are checked as a whole, so one incomplete character at the end empties the text; the
  // raw bytes in the result still show what was read.
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return {};
  const std::string_view text = support::text::trimWhitespaceAndNewlines(bytes);
  const std::size_t characters = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  // Counted after trimming, so surrounding white space never causes a cut, and in characters, so
  // an accented letter counts once however many bytes it takes.
  if (support::text::characterCount(text) <= characters) return std::string(text);
  std::string cut(support::text::prefixCharacters(text, characters));
  cut += truncationMarker;
  return cut;
}

// ---- Run -------------------------------------------------------------------------------------

namespace {

std::vector<std::string> environmentEntries(const std::optional<std::map<std::string, std::string>>& environment) {
  // A map that is present but empty gives the child an empty environment; only an absent one
  // passes on the service's own.
  if (!environment) return process::currentEnvironment();
  std::vector<std::string> entries;
  entries.reserve(environment->size());
  for (const auto& [name, value] : *environment) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

ProcessRunnerResult ProcessRunner::run(const ProcessRunRequest& request, const Waiter& waiter) {
  const Clock::time_point start = Clock::now();
  ProcessRunnerResult result;
  const auto finishTiming = [&] {
    result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    result.cancelled = false;
  };
  const auto launchFailed = [&](int code) {
    result = ProcessRunnerResult{};
    result.exitCode = -1;
    result.stderr = "Failed to run " + request.executable + ": " + errorText(code);
    result.rawStdout = support::Bytes{};
    finishTiming();
    return result;
  };

  fs::UniqueFd workingDirectory;
  if (request.workingDirectory && !request.workingDirectory->empty()) {
    // Opening the directory before the launch turns a missing one into an ordinary launch failure
    // with its own error code, and no child is started.
    auto opened = fs::openAt(AT_FDCWD, *request.workingDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) return launchFailed(opened.error().code);
    workingDirectory = std::move(opened.value());
  }

  process::SupervisedChildRequest supervised;
  supervised.spawn.executable = request.executable;
  supervised.spawn.arguments = request.arguments;
  supervised.spawn.environment = environmentEntries(request.environment);
  supervised.spawn.workingDirectory = workingDirectory.valid() ? workingDirectory.get() : -1;
  supervised.outputLimit = static_cast<std::int64_t>(storedLimit(request.outputLimit));
  supervised.input = request.inputText;
  auto started = process::SupervisedChild::start(supervised);
  workingDirectory.reset();
  if (const auto* failure = std::get_if<process::StartFailure>(&started)) return launchFailed(failure->code);
  const std::shared_ptr<process::SupervisedChild> child = std::get<0>(std::move(started));

  const process::StopTimings timings{terminateGraceSeconds, killGraceSeconds, 0};
  // An infinite or NaN time-out becomes 0, not an unlimited run: the deadline is then the start
  // itself, and a child that has not ended by the first look is stopped.
  const double timeout = std::isfinite(request.timeoutSeconds) ? std::max(request.timeoutSeconds, 0.0) : 0.0;
  // While input is being written the time-out counts from the start; once it is written the
  // child has the whole time-out again.
  Clock::time_point deadline = start + durationOf(timeout);
  bool timedOut = false;
  bool stopped = false;
  std::optional<std::string> inputFailure;
  std::shared_ptr<process::InputFeed> feed = child->input();
  for (;;) {
    (void)child->pump();
    if (feed && feed->finished()) {
      if (const std::optional<int> failure = feed->failure()) {
        // A child that needed no signal keeps its own exit status below, even though the input
        // failed.
        stopped = child->tearDown(timings, waiter).signalled;
        result.cancellationUnresolved = true;
        inputFailure = errorText(*failure);
        break;
      }
      feed.reset();
      // With a time-out of 5 seconds and input that takes 3 to write, the child may run until
      // about 8 seconds after the start.
      deadline = Clock::now() + durationOf(timeout);
    }
    // A child that ends while its input is written is judged by how the writing ends.
    const bool ended = child->hasEnded();
    // Tested before the deadline, so a child found to have ended with its input settled is not
    // reported as timed out, however late this look comes.
    if (ended && !feed) break;
    if (Clock::now() >= deadline) {
      if (feed) {
        feed->cancel();
        stopped = child->tearDown(timings, waiter).signalled;
        (void)feed->waitFinished(durationOf(kInputStopWaitSeconds));
        result.cancellationUnresolved = true;
      } else {
        (void)child->tearDown(timings, waiter);
      }
      timedOut = true;
      break;
    }
    // Rounding up keeps a remainder below one millisecond from becoming a wait of zero, which
    // would make the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::clamp(left, std::chrono::milliseconds(0), kActivityWait);
    if (ended) {
      (void)feed->waitFinished(wait);
    } else {
      child->waitForActivity(wait);
    }
  }

  (void)child->pump();
  // Copied after the final pump, which picks up what the child wrote between the loop's last pump
  // and its end.
  const support::Bytes rawOutput = support::Bytes::fromString(child->output().bytes());
  const support::Bytes rawError = support::Bytes::fromString(child->error().bytes());
  result.rawStdout = rawOutput;
  result.stdout = outputText(rawOutput.view(), request.outputLimit);
  result.stderr = outputText(rawError.view(), request.outputLimit);

  // The status is read only from a child that has ended; one that has not (even after SIGKILL)
  // is left to the watcher and reported as stopped.
  const process::WaitResult status = child->reap(durationOf(kFinalExitWaitSeconds));
  result.timedOut = timedOut;
  // A time-out takes precedence over whatever status the child left, even if it exited by itself
  // during the teardown.
  if (timedOut || stopped || status.state != process::WaitResult::State::reaped) {
    result.exitCode = -9;
  } else {
    result.exitCode = terminationStatus(status.status);
  }

  if (timedOut || inputFailure) {
    if (timedOut) {
      // The cast drops the fraction: 2.5 is reported as 2s and 0.5 as 0s.
      result.stderr += std::string(timedOutMessagePrefix) + std::to_string(static_cast<long long>(timeout)) + "s.";
    } else {
      result.stderr += std::string(inputFailedMessagePrefix) + *inputFailure + ".";
    }
    if (result.cancellationUnresolved) result.stderr += unresolvedCleanupMessage;
    // The runner's message counts towards the limit too: with a limit of 10 and no error output,
    // only a line feed and "Process t" remain before the marker.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(request.outputLimit, 0));
    if (support::text::characterCount(result.stderr) > limit) {
      std::string cut(support::text::prefixCharacters(result.stderr, limit));
      cut += truncationMarker;
      result.stderr = std::move(cut);
    }
  }
  finishTiming();
  return result;
}

}  // namespace ostrel
