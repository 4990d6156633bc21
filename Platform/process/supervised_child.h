// One child process under supervision, the one way this system runs a child and watches it: the
// child is spawned in a session of its own (so it leads a process group and everything it starts
// can be signalled as one), both output streams are captured through non-blocking pipes and
// bounded, its input is fed by a writer thread and then closed, every signal is preceded by a
// re-read of its start identity, and the teardown (SIGTERM to group and child, a grace period,
// SIGKILL, a bounded wait for the group to empty) reports how cleanly the child went away.
//
// The child is never reaped before its end is known: a watcher thread learns of the end without
// reaping it, so its pid cannot be reused while a signal may still be sent, and a child given up
// on is reaped by that watcher once it ends. Callers keep their own policy: time limits, how often
// they look, texts and how a status is reported. Every descriptor a child holds is closed when
// the SupervisedChild goes.
//
//   auto started = SupervisedChild::start({.spawn = {.executable = "/bin/cat"}, .outputLimit = 4096,
//                                          .input = "hello"});
//   auto& child = std::get<std::shared_ptr<SupervisedChild>>(started);
//   while (!child->hasEnded() && SupervisedChild::Clock::now() < deadline) {
//       (void)child->pump();
//       child->waitForActivity(std::chrono::milliseconds(20));
//   }
//   if (!child->hasEnded()) (void)child->tearDown(StopTimings{});
//   (void)child->pump();
//   WaitResult status = child->reap(std::chrono::seconds(1));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/dispatch/group.h"
#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/input_feed.h"
#include "Platform/process/output_capture.h"
#include "Platform/process/spawn.h"
#include "Platform/process/start_identity.h"

namespace platform::process {

// The child's own group, recorded only when the child leads a group of its own pid (> 1).
struct OwnProcessGroup {
  pid_t leaderPID = 0;
  pid_t processGroupID = 0;
  friend bool operator==(const OwnProcessGroup&, const OwnProcessGroup&) = default;
};
std::optional<OwnProcessGroup> ownProcessGroup(pid_t pid);

// True when the group may still hold a process (zombies count; a failed listing counts as members).
bool processGroupHasMembers(const OwnProcessGroup& group);
// True when the group became empty before `deadline` (one last look after it).
bool waitForProcessGroupExit(const OwnProcessGroup& group, std::chrono::steady_clock::time_point deadline);

// How a teardown waits. `waiter` waits on the group that is left once the child has ended, for
// at most the seconds given, and says whether it ended; callers may substitute it to watch the
// sequence.
using ExitWaiter = std::function<bool(const dispatch::Group& ended, double seconds)>;
bool waitForExit(const dispatch::Group& ended, double seconds);

struct StopTimings {
  double gracefulSeconds = 1;       // after SIGTERM, before SIGKILL
  double forcedSeconds = 0.35;      // after SIGKILL
  double groupEmptySeconds = 0.35;  // for the group to empty once the child has ended
};

// How cleanly a child and its group went away.
enum class Teardown {
  observed,     // the child and every member of its group ended (after SIGTERM at most)
  hardStopped,  // the same, after SIGKILL
  unresolved,   // something may still run: no group recorded, a member left, or no end seen
};

struct TeardownReport {
  Teardown cleanup = Teardown::unresolved;
  bool signalled = false;  // a signal was sent
  bool exited = false;     // the child had ended, or ended within the waits
};

struct SupervisedChildRequest {
  // What to run and where; its standard descriptors are ignored (the child gets the pipes
  // below, or /dev/null for its input), its deadline bounds the spawn.
  SpawnRequest spawn;
  // Bytes kept per output stream; below 1 the start fails at the capture stage with EINVAL.
  std::int64_t outputLimit = 1;
  // Bytes kept of standard error, when it is to be bounded apart from standard output.
  std::optional<std::int64_t> errorLimit = std::nullopt;
  // Written to the child's standard input, even when empty, and then closed; without it the
  // child's standard input is /dev/null.
  std::optional<std::string> input = std::nullopt;
  // The writer gives up at this moment (it keeps going until stopped when absent).
  std::optional<std::chrono::steady_clock::time_point> inputDeadline = std::nullopt;
  // Without `input`: the child's standard input is a pipe that stays open with no writer yet,
  // for a caller that writes only later (through feedInput() or writeInput()).
  bool openInput = false;
  // How the child's start identity is read right after the spawn (tests substitute failures).
  // The default reads it from the unreaped child, so a child that ends at once has one too.
  std::function<std::optional<StartIdentity>(pid_t)> readIdentity = unreapedChildStartIdentity;
};

// Why a child did not come under supervision.
struct StartFailure {
  enum class Stage {
    capture,   // the pipes or their captures could not be set up; no child was started
    spawn,     // `spawn` says which step failed
    watch,     // no watcher thread: the child was killed and reaped
    identity,  // its start identity could not be read while it ran: killed before running unsupervised
  };
  Stage stage = Stage::spawn;
  int code = 0;                             // errno (capture, spawn, watch)
  std::optional<SpawnFailure> spawn{};      // stage spawn
  Teardown cleanup = Teardown::unresolved;  // stage identity: whether the child and its group were seen to end
};

// Who a signal reaches: the child's group as well (everything it started there), or the child
// alone (a child that ends its own work when asked).
enum class SignalReach { groupAndChild, childOnly };

// Whether a signal also closes the child's input: a child being stopped wants no more of it, but
// one asked to cancel may still be reading the request it must answer.
enum class InputOnSignal { close, keep };

class SupervisedChild {
 public:
  using Clock = std::chrono::steady_clock;
  // How much one pump reads from each stream at most.
  static constexpr std::int64_t pumpBudgetBytes = 131'072;

  static std::variant<std::shared_ptr<SupervisedChild>, StartFailure> start(const SupervisedChildRequest& request);

  ~SupervisedChild();
  SupervisedChild(const SupervisedChild&) = delete;
  SupervisedChild& operator=(const SupervisedChild&) = delete;

  pid_t pid() const { return pid_; }
  const std::optional<OwnProcessGroup>& group() const { return group_; }
  // Read right after the spawn, before the child is reaped (so also when it has already ended).
  const std::optional<StartIdentity>& identity() const { return identity_; }

  // True once the child has ended (reaped or not); never reaps.
  bool hasEnded() const;
  // Left once the child has ended.
  const dispatch::Group& ended() const;

  // Reads what both output pipes hold now (within the budget); false when a read failed.
  // Called from one thread only.
  bool pump();
  // Waits up to `timeout`, ended early when the child ends or an output pipe has bytes.
  void waitForActivity(std::chrono::milliseconds timeout) const;
  const OutputCapture& output() const { return output_; }
  const OutputCapture& error() const { return error_; }
  // Moves out the standard output kept so far (see OutputCapture::take); same thread as pump().
  std::string takeOutput() { return output_.take(); }

  // The writer of the request's input, if any (or the one feedInput() started).
  const std::shared_ptr<InputFeed>& input() const { return feed_; }
  // Starts the writer of `bytes` on an input the request left open (`openInput`), once; it then
  // closes the input as a request's writer does. Nothing when there is no such input or a writer
  // already ran.
  std::shared_ptr<InputFeed> feedInput(std::string bytes, std::optional<Clock::time_point> deadline = std::nullopt);
  // Writes what the open input takes now, without waiting: the count, EAGAIN when the pipe is
  // full, EPIPE when the child closed it, EBADF when there is none or it is closed. For a caller
  // that paces its own writes; not to be mixed with a writer.
  fs::Result<std::size_t> writeInput(std::string_view bytes);
  // Closes the child's standard input (stopping the writer); later calls do nothing.
  void closeInput();

  // Closes the input (unless kept), then sends `signal` to the child's group and to the child (or
  // to the child alone), only while the child runs and still has its start identity; true when
  // sent. Safe from any thread.
  bool signal(int signal, SignalReach reach = SignalReach::groupAndChild, InputOnSignal input = InputOnSignal::close);
  // SIGTERM to group and child, the grace period, SIGKILL to group and child, the forced wait,
  // then a bounded wait for the group to empty. Nothing is sent to a child that has ended or is
  // no longer itself. Without a recorded group the cleanup is always unresolved.
  TeardownReport tearDown(const StopTimings& timings, const ExitWaiter& waiter = waitForExit);

  // Waits up to `wait` for the end and reaps: the raw status (reaped), failed, or running when
  // the child has not ended (it is reaped by the watcher later, and never signalled again).
  WaitResult reap(Clock::duration wait);

  struct Watch;  // shared with the watcher thread

 private:
  SupervisedChild(pid_t pid, std::shared_ptr<Watch> watch, OutputCapture output, OutputCapture error);
  bool runningAndItselfLocked() const;

  pid_t pid_;
  std::shared_ptr<Watch> watch_;
  OutputCapture output_;
  OutputCapture error_;
  std::optional<OwnProcessGroup> group_;
  std::optional<StartIdentity> identity_;
  std::shared_ptr<InputChannel> channel_;
  std::shared_ptr<InputFeed> feed_;
  fs::UniqueFd processDescriptor_;
};

}  // namespace platform::process
