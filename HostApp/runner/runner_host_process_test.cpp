#include "HostApp/runner/runner_host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "HostApp/cli/command.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/test_child.h"
#include "Platform/vm/test_guest_image.h"

namespace korvane {
namespace {

using platform::vm::testing::childProcesses;
using namespace std::chrono_literals;

// A shell stands in for the runner host: it reads its "invocation" from standard input as a
// script, so each case says what the runner host does.
RunnerHostRun runScript(const std::string& script, std::optional<std::chrono::milliseconds> cancelAfter = {},
                        std::optional<kivo::runner_host::RunnerHostProcessIdentity>* recorded = nullptr) {
  RunnerHostRequest request;
  request.executable = "/bin/sh";
  request.environment = {"PATH=/usr/bin:/bin"};
  request.invocation = script;
  request.cancelAfter = cancelAfter;
  request.recordLease = [&](const kivo::runner_host::RunnerHostProcessIdentity& identity) {
    if (recorded != nullptr) *recorded = identity;
  };
  return runRunnerHost(request);
}

TEST(RunnerHostProcessTest, TheOneResultLineIsReadAfterTheLeaseIsRecorded) {
  std::optional<kivo::runner_host::RunnerHostProcessIdentity> recorded;
  const RunnerHostRun run = runScript("echo diagnostics >&2; printf '%s\\n' '{\"result\":1}'\n", {}, &recorded);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->pid, run.identity.pid);
  EXPECT_GT(recorded->startTimeSeconds, 0u);
  EXPECT_TRUE(run.invocationSent);
  EXPECT_EQ(run.line, "{\"result\":1}");
  EXPECT_EQ(run.standardError, "diagnostics\n");
  EXPECT_EQ(missingResultReason(run), std::nullopt);
  EXPECT_TRUE(childProcesses().empty());
}

TEST(RunnerHostProcessTest, RunsWithoutAResultAreToldApart) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"exit 64\n", "the runner host gave no result (exit status 64): it received no readable invocation"},
      {"exit 70\n", "the runner host gave no result (exit status 70): it could not encode its result"},
      {"exit 77\n", "the runner host gave no result (exit status 77): it could not verify its parent"},
      {"echo '{}'; exit 74\n", "the runner host gave no result (exit status 74)"},
      {"printf 'a\\nb\\n'\n", "the runner host exited without exactly one result line"},
      {"printf 'a'\n", "the runner host exited without exactly one result line"},
      {"kill -9 $$\n", "the runner host was ended by signal 9 before it gave a result"},
  };
  for (const auto& [script, reason] : cases) {
    EXPECT_EQ(missingResultReason(runScript(script)), reason) << script;
  }
}

TEST(RunnerHostProcessTest, CancellationIsASigtermToTheRunnerHost) {
  const RunnerHostRun run = runScript("trap 'echo cancelled; exit 0' TERM\nwhile :; do sleep 0.05; done\n", 200ms);
  EXPECT_TRUE(run.cancelSent);
  EXPECT_EQ(run.line, "cancelled");
  EXPECT_EQ(missingResultReason(run), std::nullopt);
}

// This program's SIGTERM reaches the runner host as a cancellation; a second one, from someone
// who will not wait for it, ends the runner host at once. The runner host itself sends them to
// its parent (the forked copy of this test that holds them), so each arrives when the run needs it.
TEST(RunnerHostProcessTest, ThisProgramsSignalsCancelThenEndTheRunnerHost) {
  struct Case {
    const char* script;
    std::optional<std::string> line;
    bool exited;
    int status;
  };
  const std::vector<Case> cases{
      {"trap 'echo cancelled; exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", "cancelled", true, 0},
      {"trap 'kill -TERM $PPID' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", std::nullopt, false,
       SIGKILL},
  };
  for (const Case& c : cases) {
    const int failedStep = platform::process::testing::runInForkedChild([&] {
      const RunnerHostRun run = runScript(c.script);
      if (run.forwardedSignal != SIGTERM || run.cancelSent || run.watchdogFired) return 1;
      if (run.line != c.line || run.exited != c.exited || run.status != c.status) return 2;
      if (!run.endedByUs()) return 3;
      return 0;  // and this copy was not ended by its own signals
    });
    EXPECT_EQ(failedStep, 0) << c.script;
  }
}

// A cancel of ours that ends the runner host before it gives a result, by the very signal we
// sent, is a cancelled run; one that meets a runner host ending some other way, or answering,
// is not. The runner host sends the signal to this program, the forked copy that holds it, and
// acts on the SIGTERM passed back, so each ending follows the cancel.
TEST(RunnerHostProcessTest, ACancelOfOursThatEndsTheRunnerHostBeforeItsResultIsACancel) {
  constexpr const char* kCancelled = "the run was cancelled before the runner host gave a result ";
  struct Case {
    const char* name;
    const char* script;
    bool cancelled;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases{
      {"it takes the cancel and exits without a word",
       "trap 'exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", true,
       std::string(kCancelled) + "(it exited without writing anything)"},
      {"a second signal of ours kills it",
       "trap 'kill -TERM $PPID' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", true,
       std::string(kCancelled) + "(it was ended by signal 9)"},
      {"it answers the cancel", "trap 'echo cancelled; exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n",
       false, std::nullopt},
      {"it kills itself on the cancel", "trap 'kill -9 $$' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n",
       false, "the runner host was ended by signal 9 before it gave a result"},
      {"it says it read no invocation", "trap 'exit 64' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", false,
       "the runner host gave no result (exit status 64): it received no readable invocation"},
      {"it writes something that is no result",
       "trap 'printf x; exit 0' TERM; kill -TERM $PPID; while :; do sleep 0.05; done\n", false,
       "the runner host exited without exactly one result line"},
  };
  for (const Case& c : cases) {
    const int failedStep = platform::process::testing::runInForkedChild([&] {
      const RunnerHostRun run = runScript(c.script);
      if (run.forwardedSignal != SIGTERM) return 1;
      if (cancelledWithoutResult(run) != c.cancelled) return 2;
      if (missingResultReason(run) != c.reason) {
        std::fprintf(stderr, "reason: %s\n", missingResultReason(run).value_or("none").c_str());
        return 3;
      }
      if (c.reason && !run.descendantsEnded) return 4;
      return 0;
    });
    EXPECT_EQ(failedStep, 0) << c.name;
  }

  // The delayed cancel: whenever it meets a runner host that never answers, the host ends by it.
  const RunnerHostRun run = runScript("exec sleep 1000\n", 0ms);
  EXPECT_TRUE(run.cancelSent);
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.status, SIGTERM);
  EXPECT_TRUE(cancelledWithoutResult(run));
  EXPECT_EQ(missingResultReason(run), std::string(kCancelled) + "(it was ended by signal 15)");
  EXPECT_TRUE(run.descendantsEnded);
  EXPECT_TRUE(childProcesses().empty());
}

// Ends that no cancel of ours explains stay failures, even after a cancel was sent.
TEST(RunnerHostProcessTest, OnlyTheSignalsWeSentMakeAMissingResultACancel) {
  struct Case {
    const char* name;
    std::function<void(RunnerHostRun&)> shape;
    bool cancelled;
  };
  const auto cancelledBySigterm = [](RunnerHostRun& run) {
    run.cancelSent = true;
    run.status = SIGTERM;
  };
  const Case cases[] = {
      {"no cancel was sent", [](RunnerHostRun& run) { run.status = SIGTERM; }, false},
      {"the delayed cancel", cancelledBySigterm, true},
      {"the watchdog fired too",
       [&](RunnerHostRun& run) {
         cancelledBySigterm(run);
         run.watchdogFired = true;
       },
       false},
      {"the result overflowed",
       [&](RunnerHostRun& run) {
         cancelledBySigterm(run);
         run.outputOverflowed = true;
         run.killSent = true;
         run.status = SIGKILL;
       },
       false},
      {"a SIGKILL we did not send",
       [&](RunnerHostRun& run) {
         cancelledBySigterm(run);
         run.status = SIGKILL;
       },
       false},
      {"another signal",
       [&](RunnerHostRun& run) {
         cancelledBySigterm(run);
         run.status = SIGSEGV;
       },
       false},
      {"a failing exit status",
       [&](RunnerHostRun& run) {
         cancelledBySigterm(run);
         run.exited = true;
         run.status = 70;
       },
       false},
  };
  for (const Case& c : cases) {
    RunnerHostRun run;
    c.shape(run);
    EXPECT_EQ(cancelledWithoutResult(run), c.cancelled) << c.name;
    EXPECT_EQ(missingResultReason(run).value_or("").starts_with("the run was cancelled"), c.cancelled) << c.name;
  }
}

// A runner host that dies leaving its own children running: they become ours, are ended and
// reaped, and the run says so.
TEST(RunnerHostProcessTest, WhatAKilledRunnerHostLeavesBehindIsEndedAndReaped) {
  const RunnerHostRun run = runScript(
      "sleep 1000 </dev/null >/dev/null 2>&1 &\n"
      "(sleep 1000 </dev/null >/dev/null 2>&1 &) \n"
      "kill -9 $$\n");
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.status, 9);
  EXPECT_TRUE(run.descendantsEnded);
  EXPECT_EQ(run.leftoversEnded, 2u);
  EXPECT_FALSE(run.endedByUs());
  EXPECT_TRUE(childProcesses().empty());
}

// A runner host that gives its result answers for what it leaves running (an app it launched,
// say): nothing is ended.
TEST(RunnerHostProcessTest, WhatARunnerHostWithAResultLeavesRunningIsLeftAlone) {
  const RunnerHostRun run = runScript("sleep 1000 </dev/null >/dev/null 2>&1 &\nprintf '%s\\n' '{}'\n");
  EXPECT_EQ(run.line, "{}");
  EXPECT_FALSE(run.descendantsEnded);
  EXPECT_EQ(run.leftoversEnded, 0u);
  const std::vector<pid_t> left = childProcesses();
  ASSERT_EQ(left.size(), 1u) << "the process left running was ended or not handed to us";
  ::kill(left.front(), SIGKILL);
  EXPECT_EQ(platform::process::waitExit(left.front()).state, platform::process::WaitResult::State::reaped);
}

// A line the caller cannot take as the result is no result: what the runner host left running
// is ended as after a run that gave none, and the refusal is the reason. A line it takes leaves
// the same leftover running.
TEST(RunnerHostProcessTest, ALineThatIsNoResultHasWhatTheRunnerHostLeftBehindEnded) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> acceptResult;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"refused", [](const std::string&) { throw std::runtime_error("the line does not decode"); },
       "the line does not decode"},
      {"refused with no message", [](const std::string&) { throw 1; }, "the runner host's result line was refused"},
      {"taken", [](const std::string& line) { EXPECT_EQ(line, "not a result"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerHostRequest request;
    request.executable = "/bin/sh";
    request.environment = {"PATH=/usr/bin:/bin"};
    request.invocation = "sleep 1000 </dev/null >/dev/null 2>&1 &\necho 'not a result'\n";
    request.acceptResult = c.acceptResult;
    const RunnerHostRun run = runRunnerHost(request);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.line, "not a result");
    EXPECT_EQ(run.lineRefused, c.reason);
    EXPECT_EQ(missingResultReason(run), c.reason);
    EXPECT_EQ(run.descendantsEnded, c.reason.has_value());
    EXPECT_EQ(run.leftoversEnded, c.reason ? 1u : 0u);
    const std::vector<pid_t> left = childProcesses();
    EXPECT_EQ(left.size(), c.reason ? 0u : 1u);
    for (const pid_t pid : left) {
      ::kill(pid, SIGKILL);
      EXPECT_EQ(platform::process::waitExit(pid).state, platform::process::WaitResult::State::reaped);
    }
  }
}

// Only a line from a runner host that exited 0 is put to the caller.
TEST(RunnerHostProcessTest, NoLineIsPutToTheCallerAfterAFailedRun) {
  bool asked = false;
  RunnerHostRequest request;
  request.executable = "/bin/sh";
  request.invocation = "echo '{}'; exit 74\n";
  request.acceptResult = [&](const std::string&) { asked = true; };
  const RunnerHostRun run = runRunnerHost(request);
  EXPECT_FALSE(asked);
  EXPECT_EQ(run.lineRefused, std::nullopt);
  EXPECT_EQ(missingResultReason(run), "the runner host gave no result (exit status 74)");
}

TEST(RunnerHostProcessTest, NothingStartsForAnOversizedInvocationAndAFailedLeaseEndsTheRunnerHost) {
  bool recorded = false;
  RunnerHostRequest request;
  request.executable = "/bin/sh";
  request.invocation = std::string(kMaximumInvocationBytes + 1, ' ');
  request.recordLease = [&](const kivo::runner_host::RunnerHostProcessIdentity&) { recorded = true; };
  EXPECT_THROW(runRunnerHost(request), CommandError);
  EXPECT_FALSE(recorded);

  request.invocation = "echo ran > /dev/stderr\n";
  request.recordLease = [](const kivo::runner_host::RunnerHostProcessIdentity&) {
    throw CommandError("journal unwritable");
  };
  EXPECT_THROW(runRunnerHost(request), CommandError);
  EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
}  // namespace korvane
