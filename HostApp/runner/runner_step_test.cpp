#include "HostApp/runner/runner_step.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "HostApp/cli/command.h"
#include "HostApp/runner/plan_journal.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

using kivo::runner::RunnerCleanupState;
using kivo::runner::RunnerEffectState;
using kivo::runner::RunnerLeaseRetentionClass;
using kivo::runner::RunnerLeaseState;

RunnerHostRun started() {
  RunnerHostRun run;
  run.invocationSent = true;
  run.descendantsEnded = true;
  return run;
}

// A run that gave no result leaves a lease that says whether anything can still be running: only
// when the end of the runner host and of what it left behind is not known does it stay unresolved.
TEST(RunnerStepLease, ARunWithoutAResultIsResolvedOnceEverythingItStartedHasEnded) {
  struct Case {
    const char* name;
    RunnerHostRun run;
    RunnerLeaseState state;
    RunnerCleanupState cleanup;
    RunnerEffectState effect;
    RunnerLeaseRetentionClass retention;
    bool cancellationRequested;
  };
  RunnerHostRun notSent;
  RunnerHostRun watchdog = started();
  watchdog.watchdogFired = true;
  watchdog.status = SIGKILL;
  RunnerHostRun interrupted = started();
  interrupted.forwardedSignal = SIGINT;
  interrupted.status = SIGKILL;
  RunnerHostRun cancelAfter = started();
  cancelAfter.cancelSent = true;
  cancelAfter.status = SIGTERM;
  RunnerHostRun killedByOthers = started();
  killedByOthers.status = SIGKILL;
  killedByOthers.leftoversEnded = 1;
  RunnerHostRun noInvocation = started();
  noInvocation.exited = true;
  noInvocation.status = 64;
  RunnerHostRun unknownEnd = started();
  unknownEnd.descendantsEnded = false;
  RunnerHostRun cancelledUnsent;
  cancelledUnsent.cancelSent = true;
  cancelledUnsent.status = SIGTERM;
  RunnerHostRun cancelledUnknownEnd = cancelAfter;
  cancelledUnknownEnd.descendantsEnded = false;
  const Case cases[] = {
      {"the invocation never arrived", notSent, RunnerLeaseState::failed, RunnerCleanupState::notRequested,
       RunnerEffectState::none, RunnerLeaseRetentionClass::terminal, false},
      {"the watchdog ended it", watchdog, RunnerLeaseState::failed, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"a signal to korvane ended it", interrupted, RunnerLeaseState::cancelled, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"a requested cancellation ended it", cancelAfter, RunnerLeaseState::cancelled, RunnerCleanupState::hardStop,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, true},
      {"killed by someone else, a leftover ended", killedByOthers, RunnerLeaseState::failed,
       RunnerCleanupState::hardStop, RunnerEffectState::unknown, RunnerLeaseRetentionClass::terminal, false},
      {"it read no invocation", noInvocation, RunnerLeaseState::failed, RunnerCleanupState::verified,
       RunnerEffectState::none, RunnerLeaseRetentionClass::terminal, false},
      {"its end could not be established", unknownEnd, RunnerLeaseState::unresolved, RunnerCleanupState::unresolved,
       RunnerEffectState::unknown, RunnerLeaseRetentionClass::unresolved, false},
      {"a cancel ended it before its invocation arrived", cancelledUnsent, RunnerLeaseState::cancelled,
       RunnerCleanupState::notRequested, RunnerEffectState::none, RunnerLeaseRetentionClass::terminal, true},
      {"a cancel whose end could not be established", cancelledUnknownEnd, RunnerLeaseState::unresolved,
       RunnerCleanupState::unresolved, RunnerEffectState::unknown, RunnerLeaseRetentionClass::unresolved, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivo::runner::RunnerLeaseRecord lease;
    lease.state = RunnerLeaseState::running;
    lease.revision = 2;
    lease.lastEventSequence = 2;
    const support::Date at = support::Date::now();
    closeLeaseWithoutResult(lease, "the reason", c.run, at);
    EXPECT_EQ(lease.state, c.state);
    EXPECT_EQ(lease.cleanup.state, c.cleanup);
    EXPECT_EQ(lease.effect.state, c.effect);
    EXPECT_EQ(lease.effect.verification, "the reason");
    EXPECT_EQ(lease.retentionClass, c.retention);
    EXPECT_EQ(lease.cancellation.requested, c.cancellationRequested);
    EXPECT_EQ(lease.revision, 3u);
    EXPECT_EQ(lease.lastEventSequence, 3u);
    EXPECT_EQ(lease.terminalAt, at);
  }
}

namespace stdfs = std::filesystem;

// Variables of this process's environment set for one test and put back after it.
class EnvironmentForTest {
 public:
  EnvironmentForTest() = default;
  EnvironmentForTest(const EnvironmentForTest&) = delete;
  EnvironmentForTest& operator=(const EnvironmentForTest&) = delete;
  ~EnvironmentForTest() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* previous = std::getenv(name.c_str());
    saved_.emplace_back(name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The default scripted runner host: its first launch starts a process in the background,
// answers with a line that is no result and exits 0; every later launch answers its invocation
// with the result of a command run to its end. The background process's pid is written to
// `left.pid` in the temporary directory (the runner host gets korvane's TMPDIR, this test's).
constexpr const char* kOnceNoResultThenResults = R"sh(#!/bin/sh
invocation=$(cat)
if [ ! -e "$TMPDIR/answered-once" ]; then
  : > "$TMPDIR/answered-once"
  sleep 1000 </dev/null >/dev/null 2>&1 &
  echo $! > "$TMPDIR/left.pid"
  echo 'not a result'
  exit 0
fi
field() { printf '%s' "$invocation" | sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"; }
printf '{"planID":%s,"leaseID":%s,"generation":%s,' "$(field planID)" "$(field leaseID)" "$(field generation)"
printf '"helperInstanceID":%s,"launchNonce":%s,' "$(field helperInstanceID)" "$(field launchNonce)"
printf '"exitCode":0,"stdout":"","stderr":"","outputTruncated":false,"cleanup":"observed","effect":"none"}\n'
)sh";

// A host application's bundle whose runner host is the shell script `script`.
class ScriptedRunnerHost {
 public:
  explicit ScriptedRunnerHost(const std::string& script = kOnceNoResultThenResults) {
    const std::string helper = bundle() + "/Contents/Helpers/Brannic.app";
    writeFile(helper + "/Contents/Info.json", "{\"CFBundleVersion\":\"1\"}");
    const std::string executable = helper + "/Contents/MacOS/brannic";
    writeFile(executable, script);
    stdfs::permissions(executable, stdfs::perms::owner_all);
    for (const char* directory : {"tmp", "home", "data", "run", "workspace"}) {
      stdfs::create_directories(scratch_ / directory);
      stdfs::permissions(scratch_ / directory, stdfs::perms::owner_all);
    }
    // Where the operator storage, and so the journals, are found.
    environment_.set("TMPDIR", scratch_ / "tmp");
    environment_.set("HOME", scratch_ / "home");
    environment_.set("XDG_DATA_HOME", scratch_ / "data");
    environment_.set("XDG_RUNTIME_DIR", scratch_ / "run");
  }

  std::string bundle() const { return scratch_ / "Korvane.app"; }
  std::string workspace() const { return scratch_ / "workspace"; }
  std::optional<pid_t> leftBehind() const {
    const std::string text = readFile(scratch_ / "tmp/left.pid");
    if (text.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(text));
  }

 private:
  platform::fs::testing::ScratchDir scratch_;
  EnvironmentForTest environment_;
};

// A runner host that exits 0 with a line korvane cannot decode, after starting a process of its
// own, has given no result: that process is ended, the lease is closed as after a run without a
// result, and the plan is launched again as the next generation.
TEST(RunnerStepRun, ALineThatIsNoResultLeavesNothingRunningAndTheLeaseClosed) {
  const ScriptedRunnerHost runnerHost;
  const HostInstallation host(runnerHost.bundle());
  RunnerStepRequest request;
  request.workspace = runnerHost.workspace();
  request.command = CatalogStep{"filesystem.list", {}};
  request.planID = support::Uuid::random();
  const std::string journalPath = PlanJournals(operatorStorage()).path(*request.planID);

  std::string failure;
  try {
    (void)runStep(request, host);
  } catch (const CommandError& error) {
    failure = error.what();
  }
  EXPECT_TRUE(failure.starts_with("the runner host's result line ")) << failure;
  EXPECT_TRUE(failure.ends_with("; plan " + request.planID->string() + ", lease failed in " + journalPath)) << failure;
  const std::optional<pid_t> left = runnerHost.leftBehind();
  ASSERT_TRUE(left.has_value()) << "the runner host did not start its background process";
  EXPECT_TRUE(::kill(*left, 0) != 0 && errno == ESRCH) << "the process the runner host left behind still runs";
  EXPECT_TRUE(platform::vm::testing::childProcesses().empty());

  const auto closed = support::json::decode<kivo::runner::ExecutionJournal>(readFile(journalPath));
  ASSERT_TRUE(closed.runnerLease.has_value());
  EXPECT_EQ(closed.status, "failed");
  EXPECT_EQ(closed.runnerLease->generation, 1u);
  EXPECT_EQ(closed.runnerLease->state, RunnerLeaseState::failed);
  EXPECT_EQ(closed.runnerLease->cleanup.state, RunnerCleanupState::hardStop);
  EXPECT_EQ(closed.runnerLease->cleanup.reasonCode, "no_result");
  EXPECT_EQ(closed.runnerLease->effect.state, RunnerEffectState::unknown);
  EXPECT_EQ(closed.runnerLease->retentionClass, RunnerLeaseRetentionClass::terminal);

  const RunnerStepOutcome again = runStep(request, host);
  EXPECT_EQ(again.invocation.generation, 2u);
  EXPECT_EQ(again.leaseState, RunnerLeaseState::completed);
  const auto completed = support::json::decode<kivo::runner::ExecutionJournal>(readFile(journalPath));
  ASSERT_TRUE(completed.runnerLease.has_value());
  EXPECT_EQ(completed.runnerLease->state, RunnerLeaseState::completed);
  EXPECT_EQ(completed.runnerLease->generation, 2u);
}

// A cancel that ends the runner host before it answers is a cancelled run, not a failure: the
// lease is closed as cancelled, nothing it started still runs, and the one message says so with
// the status of a cancelled run. The runner host here never answers, so the cancel always
// comes first, whatever it meets.
TEST(RunnerStepRun, ACancelBeforeAnyResultClosesTheLeaseAsCancelled) {
  const ScriptedRunnerHost runnerHost("#!/bin/sh\ncat >/dev/null\nexec sleep 1000\n");
  const HostInstallation host(runnerHost.bundle());
  RunnerStepRequest request;
  request.workspace = runnerHost.workspace();
  request.command = CatalogStep{"filesystem.list", {}};
  request.planID = support::Uuid::random();
  request.cancelAfter = std::chrono::milliseconds(1);
  const std::string journalPath = PlanJournals(operatorStorage()).path(*request.planID);

  std::optional<CommandError> failure;
  try {
    (void)runStep(request, host);
  } catch (const CommandError& error) {
    failure = error;
  }
  ASSERT_TRUE(failure.has_value()) << "a run without a result returned an outcome";
  const std::string message = failure->what();
  EXPECT_EQ(failure->exitStatus(), kExitNotDone) << message;
  EXPECT_TRUE(message.starts_with("the run was cancelled before the runner host gave a result (")) << message;
  EXPECT_TRUE(message.ends_with("; plan " + request.planID->string() + ", lease cancelled in " + journalPath))
      << message;
  EXPECT_EQ(message.find("failed"), std::string::npos) << message;
  EXPECT_TRUE(platform::vm::testing::childProcesses().empty());

  const auto closed = support::json::decode<kivo::runner::ExecutionJournal>(readFile(journalPath));
  ASSERT_TRUE(closed.runnerLease.has_value());
  EXPECT_EQ(closed.status, "cancelled");
  EXPECT_EQ(closed.runnerLease->state, RunnerLeaseState::cancelled);
  EXPECT_EQ(closed.runnerLease->cleanup.reasonCode, "cancelled");
  EXPECT_TRUE(closed.runnerLease->cancellation.requested);
  EXPECT_EQ(closed.runnerLease->cancellation.requestedBy, kivo::runner::RunnerCancellationRequester::cli);
  EXPECT_NE(closed.runnerLease->effect.state, RunnerEffectState::completed);
  EXPECT_EQ(closed.runnerLease->retentionClass, RunnerLeaseRetentionClass::terminal);
}

}  // namespace
}  // namespace korvane
