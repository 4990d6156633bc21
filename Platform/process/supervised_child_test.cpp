/*
 * Runs real shell scripts under SupervisedChild and checks what comes back: captured bytes, exit
 * codes, teardown verdicts and the fate of input and group members. A typical test builds a
 * request with shell(), launches it with started(), drains it with runToEnd() or waits for its
 * first line with awaitLine(), and finishes with reap() or tearDown(). Scripts that set traps
 * print "ready" afterwards, because a signal sent sooner would meet the default action. Polling
 * loops stop after 10 s, so a stuck child leads to a failed check, not an endless loop.
 */
#include "Platform/process/supervised_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/pipe.h"

namespace platform::process {
namespace {

using namespace std::chrono_literals;
using Clock = SupervisedChild::Clock;

// The environment holds PATH alone, so a script's result does not depend on who runs the tests.
// The limit bounds standard error too unless errorLimit is set.
SupervisedChildRequest shell(const std::string& script, std::int64_t limit = 4096) {
  SupervisedChildRequest request;
  request.spawn.executable = "/bin/sh";
  request.spawn.arguments = {"-c", script};
  request.spawn.environment = {"PATH=/usr/bin:/bin"};
  request.outputLimit = limit;
  return request;
}

// Null after a recorded failure. The check is an EXPECT because ASSERT macros cannot be used in a
// function that returns a value, so callers assert on the pointer themselves.
std::shared_ptr<SupervisedChild> started(const SupervisedChildRequest& request) {
  auto result = SupervisedChild::start(request);
  EXPECT_EQ(result.index(), 0u);
  if (result.index() != 0) return nullptr;
  return std::get<0>(std::move(result));
}

// Pumps until the child has ended and its output is read, or 10 s have passed.
void runToEnd(SupervisedChild& child) {
  const auto deadline = Clock::now() + 10s;
  // Pumping must go on while the child runs: once a pipe is full the child blocks in its write and
  // would not end.
  while (!child.hasEnded() && Clock::now() < deadline) {
    ASSERT_TRUE(child.pump());
    child.waitForActivity(20ms);
  }
  // Picks up what the child wrote between the last pump in the loop and its end.
  ASSERT_TRUE(child.pump());
}

// Waits for the child's first line ("ready" once its traps are set).
void awaitLine(SupervisedChild& child) {
  const auto deadline = Clock::now() + 10s;
  // The end of the child is not checked here, so the line is also found when a short script has
  // already exited. Running out of time records no failure; the caller's next check shows it.
  while (child.output().bytes().find('\n') == std::string::npos && Clock::now() < deadline) {
    ASSERT_TRUE(child.pump());
    child.waitForActivity(20ms);
  }
}

// Gives one comparable number as a shell does: exit 3 is 3, death by SIGTERM (15) is 143, by
// SIGKILL (9) is 137. Not reaped is -1, which no real status yields.
int exitCode(const WaitResult& result) {
  if (result.state != WaitResult::State::reaped) return -1;
  if (WIFEXITED(result.status)) return WEXITSTATUS(result.status);
  return 128 + WTERMSIG(result.status);
}

// Listing the directory opens a descriptor that is counted as well. It is there in both counts of
// a comparison, so it cancels out.
std::size_t openDescriptorCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(SupervisedChild, StartsInItsOwnGroupWithExactlyItsEnvironmentAndDirectory) {
  auto root = fs::openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  // Field 5 of the stat line is the process group. The shell expands $$ before cut starts, so the
  // line read is the shell's own, not that of cut.
  SupervisedChildRequest request = shell("pwd; cut -d' ' -f5 /proc/$$/stat");
  // The request carries only the descriptor number, so `root` has to stay open until the last
  // start that uses this request.
  request.spawn.workingDirectory = root->get();
  auto child = started(request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->group().has_value());
  EXPECT_EQ(child->group()->processGroupID, child->pid());
  // Read before the child is reaped, so present even when the short shell has already ended.
  ASSERT_TRUE(child->identity().has_value());
  EXPECT_EQ(child->identity()->pid, child->pid());
  runToEnd(*child);
  EXPECT_EQ(child->output().bytes(), "/\n" + std::to_string(child->pid()) + "\n");
  EXPECT_EQ(exitCode(child->reap(10s)), 0);

  // With no arguments env prints its environment, so an inherited or reordered variable would show
  // up in the output.
  request.spawn.executable = "/usr/bin/env";
  request.spawn.arguments = {};
  request.spawn.environment = {"B=2", "A=1"};
  auto env = started(request);
  ASSERT_TRUE(env);
  runToEnd(*env);
  EXPECT_EQ(env->output().bytes(), "B=2\nA=1\n");
  EXPECT_EQ(exitCode(env->reap(10s)), 0);
}

TEST(SupervisedChild, CapturesBothStreamsWithinTheLimit) {
  // 300000 bytes are more than a pipe holds by default, so the script reaches `exit 3` only if
  // pumping goes on draining past the 10 bytes kept.
  auto child = started(shell("head -c 300000 /dev/zero | tr '\\0' a; printf err >&2; exit 3", 10));
  ASSERT_TRUE(child);
  runToEnd(*child);
  EXPECT_EQ(child->output().bytes(), std::string(10, 'a'));
  EXPECT_TRUE(child->output().truncated());
  EXPECT_EQ(child->error().bytes(), "err");
  EXPECT_FALSE(child->error().truncated());
  EXPECT_EQ(exitCode(child->reap(10s)), 3);
}

TEST(SupervisedChild, StartFailuresNameTheirStage) {
  struct Case {
    std::string name;
    SupervisedChildRequest request;
    StartFailure::Stage stage;
    int code;
  };
  SupervisedChildRequest missing = shell("true");
  missing.spawn.executable = "/nonexistent/tool";
  std::vector<Case> cases{
      {"limit below one", shell("true", 0), StartFailure::Stage::capture, EINVAL},
      {"missing executable", missing, StartFailure::Stage::spawn, ENOENT},
  };
  for (const Case& c : cases) {
    auto result = SupervisedChild::start(c.request);
    ASSERT_EQ(result.index(), 1u) << c.name;
    EXPECT_EQ(std::get<1>(result).stage, c.stage) << c.name;
    EXPECT_EQ(std::get<1>(result).code, c.code) << c.name;
  }
}

TEST(SupervisedChild, AChildWhoseIdentityCannotBeReadIsStoppedAtOnce) {
  SupervisedChildRequest request = shell("exec sleep 30");
  // An empty identity while the child still runs leads to the identity stage. `exec` leaves a
  // single process in the group, one that dies of SIGTERM, hence the verdict `observed`.
  request.readIdentity = [](pid_t) { return std::optional<StartIdentity>(); };
  const auto before = Clock::now();
  auto result = SupervisedChild::start(request);
  ASSERT_EQ(result.index(), 1u);
  EXPECT_EQ(std::get<1>(result).stage, StartFailure::Stage::identity);
  EXPECT_EQ(std::get<1>(result).cleanup, Teardown::observed);
  // Well under the 30 s sleep, so the child was stopped and not waited out.
  EXPECT_LT(Clock::now() - before, 10s);
}

TEST(SupervisedChild, InputIsFedInOrderThenClosed) {
  std::string input;
  // The numbers 0 to 19999 with their newlines make 108,890 bytes, more than a default pipe holds,
  // so feeding and pumping must overlap. The limit equals that size, so nothing is cut.
  for (int line = 0; line < 20'000; ++line) input += std::to_string(line) + "\n";
  SupervisedChildRequest request = shell("cat", static_cast<std::int64_t>(input.size()));
  request.input = input;
  auto child = started(request);
  ASSERT_TRUE(child);
  // `cat` ends only at end of file, so a return before the time limit already shows that the
  // writer closed the input.
  runToEnd(*child);
  EXPECT_EQ(child->output().bytes(), input);
  ASSERT_TRUE(child->input()->waitFinished(10s));
  EXPECT_FALSE(child->input()->failure());
  EXPECT_TRUE(child->input()->completed());
  EXPECT_EQ(exitCode(child->reap(10s)), 0);
}

TEST(SupervisedChild, AnInputTheChildRefusesFailsTheFeed) {
  // The shell closes its reading end and then stays alive, so the writer meets a broken pipe while
  // the teardown still finds a running child to signal.
  SupervisedChildRequest request = shell("exec 0<&-; echo closed; exec sleep 30");
  // 4 MiB cannot fit into the pipe, so the writer still has bytes left when the reading end goes
  // away.
  request.input = std::string(4 << 20, 'x');
  auto child = started(request);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->input()->waitFinished(10s));
  EXPECT_EQ(child->input()->failure(), EPIPE);
  EXPECT_TRUE(child->tearDown(StopTimings{}).signalled);
}

TEST(SupervisedChild, AFeedStoppedByItsDeadlineOrACloseHasNotFailed) {
  SupervisedChildRequest request = shell("exec sleep 30");
  request.input = std::string(4 << 20, 'x');
  // The sleeping child reads nothing, so the writer is still blocked on a full pipe when the 100
  // ms are over.
  request.inputDeadline = Clock::now() + 100ms;
  auto late = started(request);
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->input()->waitFinished(10s));
  EXPECT_FALSE(late->input()->failure());
  EXPECT_FALSE(late->input()->completed());

  // The deadline is a fixed moment that has passed by now; kept, it would stop the second writer
  // before closeInput() could.
  request.inputDeadline.reset();
  auto closed = started(request);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->input()->waitFinished(100ms)) << "a child that never reads holds the writer";
  closed->closeInput();
  ASSERT_TRUE(closed->input()->waitFinished(10s));
  EXPECT_FALSE(closed->input()->failure());
  EXPECT_FALSE(closed->input()->completed());
  (void)late->tearDown(StopTimings{});
  (void)closed->tearDown(StopTimings{});
}

// An input left open waits for its writer: the child sees nothing, and no end, until then.
TEST(SupervisedChild, AnInputLeftOpenIsWrittenLater) {
  SupervisedChildRequest request = shell("cat; echo done");
  request.openInput = true;
  auto fed = started(request);
  ASSERT_TRUE(fed);
  EXPECT_FALSE(fed->input());
  // `cat` would end on a closed input, so a child still running after 50 ms shows that the writing
  // end is held open.
  EXPECT_FALSE(fed->ended().waitFor(50ms)) << "the input was closed before anything was written";
  const std::shared_ptr<InputFeed> feed = fed->feedInput("hello\n");
  ASSERT_TRUE(feed);
  EXPECT_EQ(fed->input(), feed);
  EXPECT_FALSE(fed->feedInput("again\n")) << "one writer only";
  runToEnd(*fed);
  ASSERT_TRUE(feed->waitFinished(10s));
  EXPECT_TRUE(feed->completed());
  EXPECT_EQ(fed->output().bytes(), "hello\ndone\n");
  EXPECT_EQ(exitCode(fed->reap(10s)), 0);

  // The same request again, now written piece by piece with writeInput() and no writer thread.
  auto paced = started(request);
  ASSERT_TRUE(paced);
  EXPECT_EQ(*paced->writeInput("one\n"), 4u);
  const auto deadline = Clock::now() + 10s;
  while (paced->output().bytes().size() < 4 && Clock::now() < deadline) {
    ASSERT_TRUE(paced->pump());
    paced->waitForActivity(20ms);
  }
  // Moves the captured bytes out, which is why the final output below starts at "two" and not at
  // "one".
  EXPECT_EQ(paced->takeOutput(), "one\n");
  EXPECT_EQ(*paced->writeInput("two\n"), 4u);
  // Nothing else closes a paced input, and without the end of file `cat` would keep the script
  // from reaching `echo done`.
  paced->closeInput();
  EXPECT_EQ(paced->writeInput("three\n").error().code, EBADF);
  runToEnd(*paced);
  EXPECT_EQ(paced->output().bytes(), "two\ndone\n");
  EXPECT_EQ(exitCode(paced->reap(10s)), 0);

  // Without `openInput` the child reads /dev/null: `cat` ends at once, and both ways of writing
  // are refused.
  auto closed = started(shell("cat"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->writeInput("x").error().code, EBADF);
  EXPECT_FALSE(closed->feedInput("x"));
  runToEnd(*closed);
  EXPECT_EQ(exitCode(closed->reap(10s)), 0);
}

TEST(SupervisedChild, StandardErrorMayBeBoundedApart) {
  SupervisedChildRequest request = shell("printf 12345; printf abcdef >&2", 100);
  // Three of the six error bytes are kept, while standard output stays under its own limit of 100.
  request.errorLimit = 3;
  auto child = started(request);
  ASSERT_TRUE(child);
  runToEnd(*child);
  EXPECT_EQ(child->output().bytes(), "12345");
  EXPECT_FALSE(child->output().truncated());
  EXPECT_EQ(child->error().bytes(), "abc");
  EXPECT_TRUE(child->error().truncated());
  EXPECT_EQ(exitCode(child->reap(10s)), 0);
}

// The child's group holds a member that answers SIGTERM with a line; a signal for the child
// alone leaves it running.
TEST(SupervisedChild, ASignalReachesTheGroupOrTheChildAlone) {
  // "ready" comes from the background member once its trap is set; the outer trap was set before
  // that member started. The member sleeps in short steps because a shell runs a trap only after
  // its foreground command has ended.
  const std::string script =
      "trap 'exit 0' TERM; (trap 'echo got-term; exit 0' TERM; echo ready; while :; do sleep 0.05; done) & wait";
  for (const SignalReach reach : {SignalReach::groupAndChild, SignalReach::childOnly}) {
    const bool alone = reach == SignalReach::childOnly;
    auto child = started(shell(script));
    ASSERT_TRUE(child);
    awaitLine(*child);
    ASSERT_TRUE(child->signal(SIGTERM, reach));
    EXPECT_EQ(exitCode(child->reap(10s)), 0) << alone;
    ASSERT_TRUE(child->group());
    if (alone) {
      // The child has been reaped, yet the member that got no signal keeps the group in existence.
      EXPECT_TRUE(processGroupHasMembers(*child->group()));
    } else {
      const auto deadline = Clock::now() + 10s;
      // The member may write its line after the child has ended, so this loop watches the output;
      // runToEnd() would stop at the child's end.
      while (child->output().bytes().find("got-term") == std::string::npos && Clock::now() < deadline) {
        ASSERT_TRUE(child->pump());
        child->waitForActivity(20ms);
      }
      EXPECT_EQ(child->output().bytes(), "ready\ngot-term\n");
    }
    ::kill(-child->pid(), SIGKILL);
  }
}

// The child ignores the signal, so what `cat` echoes shows whether the input outlived it.
TEST(SupervisedChild, ASignalClosesTheInputUnlessItIsKept) {
  // An ignored signal stays ignored across exec, so `cat` survives SIGTERM as the shell does.
  SupervisedChildRequest request = shell("trap '' TERM; echo ready; cat; echo done");
  request.openInput = true;
  for (const InputOnSignal input : {InputOnSignal::close, InputOnSignal::keep}) {
    const bool kept = input == InputOnSignal::keep;
    auto child = started(request);
    ASSERT_TRUE(child);
    awaitLine(*child);
    // With its input closed the child may end before the signal is sent.
    const bool sent = child->signal(SIGTERM, SignalReach::childOnly, input);
    if (kept) {
      EXPECT_TRUE(sent);
    }
    const auto late = child->writeInput("late\n");
    if (kept) {
      EXPECT_EQ(late.value(), 5u);
      // The kept input must be closed by hand, or `cat` would wait for more and "done" would not
      // appear.
      child->closeInput();
    } else {
      EXPECT_EQ(late.error().code, EBADF);
    }
    runToEnd(*child);
    EXPECT_EQ(child->output().bytes(), kept ? "ready\nlate\ndone\n" : "ready\ndone\n");
    EXPECT_EQ(exitCode(child->reap(10s)), 0) << kept;
  }
}

TEST(SupervisedChild, TeardownOutcomes) {
  // In order: a child already gone needs no signal; a plain sleep dies of SIGTERM (143); an
  // ignored SIGTERM forces SIGKILL (137); and a child that exits 0 on SIGTERM but leaves a member
  // behind is unresolved.
  struct Case {
    std::string script;
    Teardown cleanup;
    bool signalled;
    int status;
  };
  // The straggler says it is ready only once it ignores SIGTERM, and it outlives any grace
  // period, so the verdict cannot depend on machine load; the test removes it afterwards.
  const std::vector<Case> cases{
      {"echo ready; exit 0", Teardown::observed, false, 0},
      {"echo ready; exec sleep 30", Teardown::observed, true, 128 + SIGTERM},
      {"trap '' TERM; echo ready; sleep 30", Teardown::hardStopped, true, 128 + SIGKILL},
      {"trap 'exit 0' TERM; (trap '' TERM; echo ready; exec sleep 60) & wait", Teardown::unresolved, true, 0},
  };
  for (const Case& c : cases) {
    auto child = started(shell(c.script));
    ASSERT_TRUE(child);
    awaitLine(*child);
    // After "ready" the first script may still be running for a moment; a teardown begun then
    // could send a signal and break the expectation.
    if (!c.signalled) (void)child->ended().waitFor(10s);
    const TeardownReport report = child->tearDown(StopTimings{});
    EXPECT_EQ(report.cleanup, c.cleanup) << c.script;
    EXPECT_EQ(report.signalled, c.signalled) << c.script;
    // True even for the unresolved case: `exited` speaks of the child alone, `cleanup` of its
    // whole group.
    EXPECT_TRUE(report.exited) << c.script;
    EXPECT_EQ(exitCode(child->reap(10s)), c.status) << c.script;
    ::kill(-child->pid(), SIGKILL);
  }
}

TEST(SupervisedChild, TheWaiterSeesTheGracePeriods) {
  std::mutex mutex;
  std::vector<double> waits;
  // Notes the seconds and then really waits, so the teardown takes its normal course.
  const ExitWaiter recording = [&](const dispatch::Group& ended, double seconds) {
    {
      const std::lock_guard lock(mutex);
      waits.push_back(seconds);
    }
    return waitForExit(ended, seconds);
  };
  auto child = started(shell("trap '' TERM; echo ready; sleep 30"));
  ASSERT_TRUE(child);
  awaitLine(*child);
  // 0.2 s of grace, 5 s after SIGKILL, 0 for the group to empty. Just the first two are recorded,
  // in that order; the wait for the group does not go through the waiter.
  const TeardownReport report = child->tearDown(StopTimings{0.2, 5, 0}, recording);
  EXPECT_EQ(report.cleanup, Teardown::hardStopped);
  EXPECT_EQ(waits, (std::vector<double>{0.2, 5}));
}

TEST(SupervisedChild, SignalsNothingOnceTheChildIsGone) {
  auto child = started(shell("exit 7"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->ended().waitFor(10s));
  // The child has ended but is not reaped, so its pid still exists and a bare kill() would
  // succeed; the refusal comes from signal() itself.
  EXPECT_FALSE(child->signal(SIGKILL));
  const TeardownReport report = child->tearDown(StopTimings{});
  EXPECT_FALSE(report.signalled);
  EXPECT_EQ(exitCode(child->reap(10s)), 7);
  EXPECT_FALSE(child->signal(SIGKILL)) << "never after the reaping";
}

TEST(SupervisedChild, AnAbandonedChildIsReapedByItsWatcher) {
  auto child = started(shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(child);
  awaitLine(*child);
  // A zero wait gives up on the running child and leaves the reaping to the watcher.
  EXPECT_EQ(child->reap(0s).state, WaitResult::State::running);
  const pid_t pid = child->pid();
  ::kill(pid, SIGKILL);
  // Signal 0 still succeeds on a zombie, so the loop ends early only once the child has been
  // reaped.
  const auto deadline = Clock::now() + 10s;
  while (::kill(pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0) << "no zombie is left behind";
}

TEST(SupervisedChild, EveryDescriptorIsClosedWhenTheChildGoes) {
  { auto warmUp = started(shell("true")); }
  // Counted after one child has come and gone, so descriptors opened once and kept by the process
  // do not pass for a leak.
  const std::size_t before = openDescriptorCount();
  {
    SupervisedChildRequest request = shell("exec sleep 30");
    // 1 MiB is more than the pipe takes, so the writer is still busy when the teardown begins.
    request.input = std::string(1 << 20, 'x');
    auto child = started(request);
    ASSERT_TRUE(child);
    (void)child->tearDown(StopTimings{});
  }
  (void)SupervisedChild::start(shell("true", 0));
  // Covers the start that failed at the capture stage as well as the child that ran.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(InputChannel, ClosesOnce) {
  auto pipe = makePipe();
  auto channel = std::make_shared<InputChannel>(std::move(pipe->writeEnd));
  EXPECT_EQ(*channel->writeSome("abc"), 3u);
  channel->close();
  channel->close();
  EXPECT_TRUE(channel->isClosed());
  EXPECT_EQ(channel->writeSome("x").error().code, EBADF);
  char buffer[8];
  // Bytes written before the close stay readable. The 0 that follows is end of file, which a
  // writing end still open would not give.
  EXPECT_EQ(::read(pipe->readEnd.get(), buffer, sizeof buffer), 3);
  EXPECT_EQ(::read(pipe->readEnd.get(), buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace platform::process
