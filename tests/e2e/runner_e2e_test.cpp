// The runner host driven by `korvane` as the host application drives it: journals written under
// their lock, one step launched under a recorded lease and closed with its result, cancellation
// by SIGTERM, bad input refused before anything starts, and (GuestVM*) the guest installed and an
// approved source run in the real Linux guest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "KivoProtocol/runner/execution_journal.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_files.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"
#include "Platform/vm/qemu_machine.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "Support/text/escaped_peer_text.h"
#include "Support/uuid/uuid.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using support::json::Value;

// The journal of this plan is looked up as this text plus ".json", so the spelling, upper case
// included, has to match the file name korvane derives from it.
const char* kPlan = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up
// later as a failed comparison or decode.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives a value that can be compared even when the key is absent or holds something other than a
// string. An answer without "stdout" yields "<stdout missing>", so the failed expectation itself
// names the key.
std::string text(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  return value != nullptr && value->asString() != nullptr ? *value->asString() : "<" + std::string(key) + " missing>";
}

// An absent key and a value that is not an integer both give nullopt, which never equals a number.
// Expecting exit code 0 therefore fails on a missing "exitCode", where a default of 0 would let it
// pass.
std::optional<std::int64_t> integer(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  if (value == nullptr || value->asInt64() == nullptr) return std::nullopt;
  return *value->asInt64();
}

// Processes whose command line mentions `marker` (the emulator names the session's asset files).
std::vector<std::string> processesMentioning(const std::string& marker) {
  std::vector<std::string> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    // The test process is left out, so that a marker in its own arguments is not counted as a
    // leftover.
    if (pid == ::getpid()) continue;
    const std::string commandLine = platform::process::readProcessFile(pid, "cmdline");
    if (commandLine.find(marker) != std::string::npos) found.push_back(std::to_string(pid) + ": " + commandLine);
  }
  return found;
}

// GoogleTest builds a new fixture object for each test, so each has its own session_. That is why
// several tests can use kPlan and still expect to find no journal, or exactly one, for it.
class RunnerE2ETest : public ::testing::Test {
 protected:
  // The check sits in the destructor so that it also covers derived fixtures, after their
  // TearDown. session_ is still alive here, since members are destroyed after this body. It has to
  // be an EXPECT: the ASSERT macros return from the function, which a destructor does not allow.
  ~RunnerE2ETest() override {
    EXPECT_TRUE(session_.sessionProcesses(KorvaneSession::brannicExecutable()).empty())
        << "a runner host outlived its run";
  }

  // Files named `name` anywhere in the session.
  std::vector<std::string> filesNamed(const std::string& name) const {
    std::vector<std::string> found;
    // The whole session tree is walked, not just the expected directory, so a second copy written
    // to the wrong place is found too. The order of the results is unspecified.
    for (const auto& entry : stdfs::recursive_directory_iterator(session_.root())) {
      if (entry.path().filename() == name) found.push_back(entry.path());
    }
    return found;
  }
  // Reads the file anew on every call, so a test that launches twice sees what the latest launch
  // left on disk.
  static kivo::runner::ExecutionJournal journal(const std::string& path) {
    return support::json::decode<kivo::runner::ExecutionJournal>(readFile(path));
  }
  KorvaneRun launch(std::vector<std::string> arguments) const {
    // The common part goes in front, with the global --json ahead of the subcommand. {"--command",
    // "filesystem.list"} becomes --json runner launch --workspace <workspace> --command
    // filesystem.list. The list is taken by value, so the caller's own vector stays unchanged.
    arguments.insert(arguments.begin(), {"--json", "runner", "launch", "--workspace", session_.workspace()});
    return session_.run(arguments);
  }

  // Held in the base class, so it is already built when a derived fixture's constructor prepares
  // files in the workspace.
  KorvaneSession session_;
};

TEST_F(RunnerE2ETest, CatalogCommandRunsUnderARecordedLeaseThatItsResultCloses) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // korvane is started. The other one-line writes in these tests rely on the same thing.
  std::ofstream(session_.workspace() + "/notes.txt") << "n";
  // No runnerLease is given, so the lease found later must come from the launch. "approvalSource"
  // is there to show whether a launch keeps the fields it was handed.
  const std::string document = std::string("{\"planID\":\"") + kPlan +
                               "\",\"startedAt\":700000000,\"status\":\"approved\",\"stepResults\":[],"
                               "\"approvalSource\":\"operator\"}";
  std::ofstream(session_.root() + "/journal.json") << document;
  const KorvaneRun written =
      session_.run({"--json", "journal", "write", "--plan", kPlan, "--file", session_.root() + "/journal.json"});
  ASSERT_EQ(written.exitStatus, 0) << written.standardOutput << written.standardError;
  // In the operator storage directory the runner programs share (the app group's here).
  const std::string path = text(written.json(), "journal");
  // One match, and it is the reported path: the journal was written once and nowhere else. The
  // input file is called journal.json, so it does not count here.
  EXPECT_EQ(filesNamed(std::string(kPlan) + ".json"), std::vector<std::string>{path});
  EXPECT_NE(path.find("/OperatorSafety/journals/"), std::string::npos) << path;
  // Byte for byte the same: writing a journal does not reformat it.
  EXPECT_EQ(readFile(path), document);

  const KorvaneRun run = launch({"--plan", kPlan, "--command", "filesystem.list"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  // Success is told by the absence of the key, not by an empty code.
  EXPECT_EQ(answer.find("errorCode"), nullptr) << run.standardOutput;
  EXPECT_EQ(integer(answer, "exitCode"), 0);
  // The listing names the one file in the workspace, so it also shows that the command ran in the
  // workspace passed by launch().
  EXPECT_EQ(text(answer, "stdout"), "notes.txt\n");
  EXPECT_EQ(text(answer, "cleanup"), "observed");
  EXPECT_EQ(text(answer, "leaseState"), "completed");
  EXPECT_EQ(text(answer, "journal"), path);

  // The journal kept what the host wrote and holds the closed lease of this very runner host.
  const kivo::runner::ExecutionJournal recorded = journal(path);
  // The launch updated the stored journal instead of replacing it: the approval source is still
  // there, while the status went from "approved" to "completed".
  EXPECT_EQ(recorded.approvalSource, "operator");
  EXPECT_EQ(recorded.status, "completed");
  // Fatal on purpose, since the lines below dereference both optionals.
  ASSERT_TRUE(recorded.runnerLease && recorded.runnerLease->helper);
  const kivo::runner::RunnerLeaseRecord& lease = *recorded.runnerLease;
  EXPECT_EQ(lease.state, kivo::runner::RunnerLeaseState::completed);
  // The first lease of a plan has generation 1; the second launch at the end of this test moves it
  // to 2.
  EXPECT_EQ(lease.generation, 1u);
  EXPECT_EQ(lease.currentCommandID, "filesystem.list");
  // Ties the record to this run: the pid stored in the lease has to be the one the answer reports.
  EXPECT_EQ(lease.helper->pid, integer(answer, "runnerHostPid"));
  EXPECT_EQ(lease.helper->bundleID, "com.velmora.korvane.runnerhost");
  EXPECT_EQ(lease.helper->bundleRevision, "1");
  EXPECT_TRUE(lease.helper->directChild);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The next step of the plan runs under the next generation.
  const KorvaneRun again = launch({"--plan", kPlan, "--command", "filesystem.list"});
  ASSERT_EQ(again.exitStatus, 0) << again.standardOutput;
  EXPECT_EQ(journal(path).runnerLease->generation, 2u);
}

// Whoever wrote the workspace chose its file names: the text report shows a listing escaped,
// so a name can neither retitle nor recolour the terminal, ring it, or reorder the line; the
// JSON form keeps the names as they are.
TEST_F(RunnerE2ETest, TheTextReportShowsAListingsFileNamesEscaped) {
  // ESC ]0; up to BEL sets a terminal title, ESC [31m turns the text red, and E2 80 AE is U+202E,
  // the right-to-left override, in UTF-8. When changing the name, keep a character that is not a
  // hex digit after each \x escape, as the "t" after \xAE is; a hex digit would be read as part of
  // the escape.
  const std::string name = "\x1B]0;owned\x07\x1B[31mnotes\xE2\x80\xAEtxt.exe";
  std::ofstream(session_.workspace() + "/" + name) << "n";
  const KorvaneRun listed = launch({"--command", "filesystem.list"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.standardOutput << listed.standardError;
  const std::string output = text(listed.json(), "stdout");
  EXPECT_EQ(output, name + "\n");

  // Calls the session directly because launch() would add --json, and this half is about the text
  // report.
  const KorvaneRun shown =
      session_.run({"runner", "launch", "--workspace", session_.workspace(), "--command", "filesystem.list"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.standardOutput << shown.standardError;
  EXPECT_NE(shown.standardOutput.find("stdout: " + support::text::escapedPeerText(output) + "\n"), std::string::npos)
      << shown.standardOutput;
  // The same line spelled out by hand. The check above uses escapedPeerText itself and would still
  // pass if that function stopped escaping; this one would not. The final \\n shows that the
  // listing's newline is escaped as well, which keeps the report on one line.
  EXPECT_NE(shown.standardOutput.find("\\u{001B}]0;owned\\u{0007}\\u{001B}[31mnotes\\u{202E}txt.exe\\n"),
            std::string::npos)
      << shown.standardOutput;
  // Searches the whole report, so a raw control sequence outside the "stdout: " line fails too.
  for (const std::string_view raw : {"\x1B", "\x07", "\xE2\x80\xAE"}) {
    EXPECT_EQ(shown.standardOutput.find(raw), std::string::npos) << shown.standardOutput;
  }
}

TEST_F(RunnerE2ETest, CancelAfterStopsTheRunAsCancelled) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 interpreter on this system";
  stdfs::create_directories(session_.workspace() + "/scripts");
  // The sleep is far longer than the 1500 ms before the cancel, so the script cannot finish by
  // itself first.
  std::ofstream(session_.workspace() + "/scripts/wait.py") << "import time\ntime.sleep(60)\n";
  const KorvaneRun run =
      launch({"--command", "runtime.python", "--arg", "scripts/wait.py", "--cancel-after-ms", "1500"});
  // Status 2 goes with a run that was cancelled or whose command did not succeed; a runner host
  // that was killed gives 1 in the test further down.
  ASSERT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  EXPECT_EQ(text(answer, "errorCode"), "cancelled") << run.standardOutput;
  EXPECT_EQ(text(answer, "cancellation"), "SIGTERM sent after 1500 ms");
  EXPECT_EQ(text(answer, "leaseState"), "cancelled");
  // No --plan was passed, so the journal's path has to be taken from the answer.
  const kivo::runner::ExecutionJournal recorded = journal(text(answer, "journal"));
  ASSERT_TRUE(recorded.runnerLease);
  EXPECT_TRUE(recorded.runnerLease->cancellation.requested);
  EXPECT_EQ(recorded.status, "cancelled");
}

// A cancel 1 ms after the invocation is sent may meet the runner host before it takes SIGTERM as
// a cancellation (then it ends by the signal, without a result), while it runs the listing (its
// result says cancelled), or after the listing is done (its result is kept). Whichever it meets,
// the run is told in one consistent way: a cancel without a result is a cancel, never a failure
// after "the result is in". A few launches give the early meeting its chance to happen.
TEST_F(RunnerE2ETest, AnEarlyCancelIsToldConsistentlyWhateverItMeets) {
  std::ofstream(session_.workspace() + "/notes.txt") << "n";
  constexpr std::string_view kStarting = "korvane: starting the runner host\n";
  constexpr std::string_view kResultIsIn = "korvane: the runner host's result is in\n";
  for (int launchNumber = 1; launchNumber <= 3; ++launchNumber) {
    SCOPED_TRACE("launch " + std::to_string(launchNumber));
    // A fresh plan per launch gives each its own journal, so a lease left by an earlier round
    // cannot be mistaken for this one's.
    const std::string plan = support::Uuid::random().string();
    const KorvaneRun run = launch({"--plan", plan, "--command", "filesystem.list", "--cancel-after-ms", "1"});
    // Built from the plan and not read from the answer, because the journal is needed before it is
    // known whether a result came back.
    const std::string journalPath = session_.operatorStorage() + "/journals/" + plan + ".json";
    const Value answer = run.json();
    const kivo::runner::ExecutionJournal recorded = journal(journalPath);
    ASSERT_TRUE(recorded.runnerLease) << run.standardError;
    EXPECT_TRUE(recorded.runnerLease->cancellation.requested);
    EXPECT_EQ(run.standardError.find("the runner host was ended by signal"), std::string::npos) << run.standardError;

    // Comparing the whole of standard error picks the case: exactly these two progress lines mean
    // that a result arrived. Any other output goes to the second half, where it has to match the
    // cancel message in full, so a mixture of the two fails.
    if (run.standardError == std::string(kStarting) + std::string(kResultIsIn)) {
      // The result came back: it is kept, and its lease is closed by it.
      EXPECT_EQ(text(answer, "cancellation"), "SIGTERM sent after 1 ms") << run.standardOutput;
      EXPECT_EQ(text(answer, "leaseState"), recorded.status) << run.standardOutput;
      // With a result in hand, a missing errorCode means the listing was done before the signal
      // took effect. The output and the "completed" lease are then kept, even though the
      // cancellation is on record.
      if (answer.find("errorCode") == nullptr) {
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(text(answer, "stdout"), "notes.txt\n");
        EXPECT_EQ(recorded.runnerLease->state, kivo::runner::RunnerLeaseState::completed);
      } else {
        EXPECT_EQ(run.exitStatus, 2) << run.standardOutput;
        EXPECT_EQ(recorded.runnerLease->state, kivo::runner::RunnerLeaseState::cancelled);
        EXPECT_EQ(recorded.status, "cancelled");
      }
      continue;
    }
    // No result: the one message says the run was cancelled, and the lease was closed so.
    EXPECT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
    const std::string message = text(answer, "error");
    // Only the two ends of the message are fixed. The part in brackets depends on how the runner
    // host ended, so it is not compared.
    EXPECT_TRUE(message.starts_with("the run was cancelled before the runner host gave a result (")) << message;
    EXPECT_TRUE(message.ends_with("; plan " + plan + ", lease cancelled in " + journalPath)) << message;
    // The message is the single line after the start notice, which also proves that "the result is
    // in" was not printed.
    EXPECT_EQ(run.standardError, std::string(kStarting) + "korvane: " + message + "\n");
    EXPECT_EQ(recorded.runnerLease->state, kivo::runner::RunnerLeaseState::cancelled);
    EXPECT_EQ(recorded.runnerLease->cleanup.reasonCode, "cancelled");
    EXPECT_EQ(recorded.status, "cancelled");
  }
}

// A runner host killed mid-run (here by another hand; korvane's watchdog and a second signal to
// korvane do the same) gives no result: korvane ends what it left running, resolves the lease
// and names the plan.
TEST_F(RunnerE2ETest, ALeaseIsResolvedAfterAKilledRunnerHost) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 interpreter on this system";
  stdfs::create_directories(session_.workspace() + "/scripts");
  const std::string fifo = session_.workspace() + "/started.fifo";
  // The script's writing to this pipe is the signal that the command is really running. Opening a
  // FIFO for writing blocks until a reader exists, so the test holds the read end before it starts
  // korvane. The script opens it by a relative name, which works because the command runs in the
  // workspace.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A name of its own, so that no other test's process is taken for it.
  const std::string script = "scripts/hold-" + support::Uuid::random().string() + ".py";
  std::ofstream(session_.workspace() + "/" + script)
      << "import time\nwith open('started.fifo', 'w') as f:\n    f.write('started')\ntime.sleep(600)\n";
  // Opened before the script runs, without waiting for a writer; readable once it has written.
  const platform::fs::UniqueFd started(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(started);

  // Set up by hand instead of with session_.run(), which returns an exit status and so comes back
  // only after korvane has ended; this test has to act in the middle of the run.
  auto out = platform::process::makePipe();
  auto err = platform::process::makePipe();
  ASSERT_TRUE(out && err);
  platform::process::SpawnRequest request;
  request.executable = KorvaneSession::korvaneExecutable();
  request.arguments = {"--json",    "runner",         "launch", "--workspace", session_.workspace(), "--plan", kPlan,
                       "--command", "runtime.python", "--arg",  script};
  request.environment = session_.environment();
  request.standardOutput = out->writeEnd.get();
  request.standardError = err->writeEnd.get();
  const platform::process::SpawnResult korvane = platform::process::spawnProcess(request);
  ASSERT_TRUE(korvane.ok());
  // The parent's copies of the write ends must go. While one is open the pipe never reports end of
  // file, and the reads below would wait forever.
  out->writeEnd.reset();
  err->writeEnd.reset();
  const auto korvaneEnd = platform::process::openProcessDescriptor(korvane.pid);
  ASSERT_TRUE(korvaneEnd);
  // Waits for whichever comes first: the script's message, or the end of korvane, whose process
  // descriptor becomes readable when it exits. Without the second entry a korvane that failed
  // early would leave the test hanging.
  pollfd waits[] = {{started.get(), POLLIN, 0}, {korvaneEnd->get(), POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {}
  // readToEnd is evaluated only when this assertion fails. korvane has ended by then, so the read
  // finds its end; on a running korvane it would block.
  ASSERT_EQ(waits[1].revents, 0) << "korvane ended before the command started: "
                                 << platform::process::testing::readToEnd(err->readEnd.get());

  const std::vector<int> hosts = session_.sessionProcesses(KorvaneSession::brannicExecutable());
  // Exactly one host has to be there, both to be sure the right process is killed and because
  // front() needs an element.
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
  std::string standardError;
  // Standard error is drained on its own thread while standard output is read here. Reading them
  // in turn could deadlock, with korvane blocked on a full pipe that nobody empties.
  std::thread errors([&] { standardError = platform::process::testing::readToEnd(err->readEnd.get()); });
  const std::string standardOutput = platform::process::testing::readToEnd(out->readEnd.get());
  // The thread writes standardError, so it has to be joined before that string is read.
  errors.join();
  const platform::process::WaitResult waited = platform::process::waitExit(korvane.pid);
  // korvane itself must exit normally; the signal was meant for its runner host alone.
  ASSERT_TRUE(WIFEXITED(waited.status));
  EXPECT_EQ(WEXITSTATUS(waited.status), 1) << standardError;

  const std::string journalPath = session_.operatorStorage() + "/journals/" + kPlan + ".json";
  EXPECT_NE(standardError.find(std::string("; plan ") + kPlan + ", lease failed in " + journalPath), std::string::npos)
      << standardError;
  // The JSON output names the plan too, so a caller that does not read standard error can still
  // find the journal.
  EXPECT_NE(standardOutput.find(kPlan), std::string::npos) << standardOutput;
  const kivo::runner::ExecutionJournal recorded = journal(journalPath);
  ASSERT_TRUE(recorded.runnerLease);
  EXPECT_EQ(recorded.runnerLease->state, kivo::runner::RunnerLeaseState::failed);
  // The killed host could not report a cleanup of its own, so the lease records the stop that was
  // forced from outside.
  EXPECT_EQ(recorded.runnerLease->cleanup.state, kivo::runner::RunnerCleanupState::hardStop);
  EXPECT_EQ(recorded.runnerLease->retentionClass, kivo::runner::RunnerLeaseRetentionClass::terminal);
  EXPECT_EQ(recorded.status, "failed");
  // The script would sleep for 600 seconds, so its absence now means it was ended and did not just
  // run out. The unique script name keeps other tests' processes out of the search.
  EXPECT_TRUE(processesMentioning(script).empty()) << "the command outlived its killed runner host";
}

TEST_F(RunnerE2ETest, BadInputIsRefusedInOneLineBeforeAnythingStarts) {
  // A complete journal that belongs to another plan, so that the refusal is about the plan ID and
  // not about malformed input.
  std::ofstream(session_.root() + "/other.json")
      << "{\"planID\":\"11111111-2222-4333-8444-555555555555\",\"startedAt\":1,\"status\":\"x\",\"stepResults\":[]}";
  const std::string missing = session_.root() + "/no-such-workspace";
  // Each case pairs the arguments with the start of the expected error. Messages ending in a
  // newline are complete; those ending in ": " leave the reason that follows open.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"runner", "launch", "--command", "filesystem.list"}, "korvane: option --workspace is required\n"},
      {{"runner", "launch", "--workspace", missing, "--command", "filesystem.list"},
       "korvane: the workspace \"" + missing + "\" does not exist\n"},
      {{"runner", "launch", "--workspace", session_.workspace(), "--command", "no.such.command"},
       "korvane: unknown command id \"no.such.command\"\n"},
      {{"runner", "launch", "--workspace", session_.workspace(), "--command", "filesystem.list", "--linux-source",
        "a.sh"},
       "korvane: give either --command or --linux-source\n"},
      {{"runner", "launch", "--workspace", session_.workspace(), "--command", "filesystem.list", "--arg", "-R"},
       "korvane: the runner host would refuse filesystem.list: "},
      {{"runner", "launch", "--workspace", session_.workspace(), "--command", "filesystem.list", "--deadline-ms",
        "soon"},
       "korvane: --deadline-ms needs a number of milliseconds, not \"soon\"\n"},
      {{"runner", "launch", "--workspace", session_.workspace(), "--linux-source", "absent.sh"},
       "korvane: the source \"absent.sh\" cannot be approved: "},
      {{"journal", "write", "--plan", kPlan, "--file", session_.root() + "/other.json"},
       "korvane: the journal \"" + session_.root() + "/other.json\" does not belong to plan " + kPlan + "\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const KorvaneRun run = session_.run(arguments);
    EXPECT_NE(run.exitStatus, 0) << message;
    EXPECT_EQ(run.standardOutput, "") << message;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.standardError.rfind(message, 0), 0u) << run.standardError;
    // The first newline must be the last character, which means exactly one line. Empty output
    // would pass this alone, as npos equals 0 - 1 in size_t, but the prefix test above has already
    // failed it.
    EXPECT_EQ(run.standardError.find('\n'), run.standardError.size() - 1) << run.standardError;
  }
  // Neither the refused launches nor the refused journal write left a journal for the plan.
  EXPECT_TRUE(filesNamed(std::string(kPlan) + ".json").empty());
}

// A Linux run without its guest names the command that installs it; a guest the runner host
// would not find keeps the guest's own refusal, and the hint follows it.
TEST_F(RunnerE2ETest, AMissingLinuxGuestIsNamedWithTheCommandThatInstallsIt) {
  // The source exists, so the guest is the one thing missing and the refusal cannot be about the
  // source.
  std::ofstream(session_.workspace() + "/main.sh") << "echo hi\n";
  const std::string install =
      "`korvane guest install --image build/guest` in the source tree (scripts/build-guest builds the guest there)";
  const std::vector<std::string> run{"runner", "launch", "--workspace", session_.workspace(), "--linux-source",
                                     "main.sh"};
  const KorvaneRun none = session_.run(run);
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.standardOutput, "");
  EXPECT_EQ(none.standardError, "korvane: no Linux guest is installed; install it with " + install + "\n");

  std::vector<std::string> withManifest = run;
  // Has the form of a SHA-256 digest in hex, 64 characters, but no guest was installed under it.
  // Naming a manifest gets past the "no Linux guest is installed" answer, so the refusal comes
  // from the check of the guest's assets.
  withManifest.insert(withManifest.end(), {"--manifest", std::string(64, 'a')});
  const KorvaneRun named = session_.run(withManifest);
  EXPECT_EQ(named.exitStatus, 1);
  EXPECT_EQ(named.standardOutput, "");
  EXPECT_EQ(named.standardError,
            "korvane: the installed Linux guest is refused: Linux guest assets are missing, changed, or inaccessible. "
            "Restore them through approved guest setup, then review the current guest identity. No execution was "
            "admitted. Hint: install the Linux guest with " +
                install + "\n");
}

// The real guest: installed by `korvane guest install`, booted by the runner host.
class GuestVMRunnerE2ETest : public RunnerE2ETest {
 protected:
  // A skip in SetUp keeps the test body from running, so the body can use the guest image without
  // testing for it again. TearDown still runs after a skip and then finds no processes.
  void SetUp() override {
    if (!platform::vm::testing::builtGuestImage()) GTEST_SKIP() << "the guest image is not built (scripts/build-guest)";
    if (!platform::vm::QemuBackend().isSupported()) GTEST_SKIP() << "qemu-system-x86_64 is not installed";
  }
  void TearDown() override {
    // The emulator's command line holds paths below the session root, so searching for the root
    // finds this session's emulators and not those of another one.
    EXPECT_TRUE(processesMentioning(session_.root()).empty()) << "an emulator outlived the run";
  }
};

TEST_F(GuestVMRunnerE2ETest, GuestInstallThenAnApprovedSourceRunsInTheGuest) {
  // Dereferenced unchecked because SetUp has skipped the test when there is no built image.
  const std::string image = platform::vm::testing::builtGuestImage()->buildDirectory;
  const KorvaneRun installed = session_.run({"--json", "guest", "install", "--image", image});
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
  const std::string manifest = text(installed.json(), "manifestSHA256");
  EXPECT_EQ(manifest.size(), 64u);

  // Different text on each stream and a status other than 0 and 1 show that the three are carried
  // out of the guest separately and not swapped or replaced by a general failure code.
  std::ofstream(session_.workspace() + "/main.sh") << "echo out\necho err >&2\nexit 3\n";
  const KorvaneRun run = launch({"--linux-source", "main.sh", "--language", "sh"});
  // The source exited 3: the report in full, and the status that says the effect did not happen.
  ASSERT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  EXPECT_EQ(integer(answer, "exitCode"), 3) << run.standardOutput;
  EXPECT_EQ(text(answer, "errorCode"), "linux_completed");
  EXPECT_EQ(text(answer, "errorMessage"), "Linux execution completed; exit 3; VM stopped: true.");
  EXPECT_EQ(text(answer, "cleanup"), "observed");
  EXPECT_EQ(text(answer, "effect"), "none");
  const Value* evidence = answer.find("evidence");
  ASSERT_NE(evidence, nullptr) << run.standardOutput;
  EXPECT_EQ(text(*evidence, "stdout"), "out\n");
  EXPECT_EQ(text(*evidence, "stderr"), "err\n");
  // The digest printed at installation comes back in the evidence. No --manifest was passed, so
  // this shows that the launch picked the installed guest by itself.
  EXPECT_EQ(text(*evidence, "manifestSHA256"), manifest);
  EXPECT_EQ(text(*evidence, "termination"), "completed");
  // The guest finished in order ("termination" is "completed"), yet the lease closes as failed
  // because the source exited with 3.
  EXPECT_EQ(text(answer, "leaseState"), "failed");
}

// Developer-tool tasks through korvane and the real runner host on the stand-in tools the build
// signed with its development platform identity (which the built installation trusts).
class XcodeRunnerE2ETest : public RunnerE2ETest {
 protected:
  // Runs after the base constructor, so session_ and its directories can be used. Every test gets
  // its own copy of the bundle under the session root, which makes the developer path, and with it
  // the identity, particular to that session.
  XcodeRunnerE2ETest() {
    tools_ = session_.root() + "/tools";
    stdfs::create_directories(tools_);
    // With copy_symlinks the links inside the bundle stay links; without it they would be followed
    // and their targets copied in their place.
    stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/Xcode.app", tools_ + "/Xcode.app",
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    developer_ = tools_ + "/Xcode.app/Contents/Developer";
    std::ofstream(session_.workspace() + "/main.swift") << "print(1)\n";
    std::ofstream(session_.workspace() + "/UI.swift") << "import XCTest\n";
  }
  // The approved toolchain identity: the digest of the bundle's seven identity lines.
  std::string identity() const {
    // Hashes a file's content. A missing file reads as empty and still gives a digest, so a wrong
    // path here shows up as an identity korvane does not accept, not as an error at this point.
    const auto digest = [](const std::string& path) { return support::hex::sha256Hex(readFile(path)); };
    const std::string bin = developer_ + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/";
    // The lines are the developer path and six file digests, joined by newlines with none after
    // the last. Order, separators and the missing final newline all enter the hash, so they have
    // to stay in step with what korvane computes.
    return support::hex::sha256Hex(
        developer_ + "\n" + digest(tools_ + "/Xcode.app/Contents/Info.plist") + "\n" +
        digest(developer_ + "/usr/bin/xcodebuild") + "\n" + digest(bin + "swift") + "\n" +
        digest(bin + "swift-frontend") + "\n" +
        digest(developer_ + "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk/SDKSettings.plist") + "\n" +
        digest(developer_ +
               "/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk/SDKSettings.plist"));
  }
  // Launches main.swift with the identity approved in advance. The extra options go last, and
  // without a --plan among them the launch is not tied to kPlan.
  KorvaneRun xcode(const std::string& target, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments{"--xcode",         target,     "--source",    "main.swift",
                                       "--developer-dir", developer_, "--toolchain", identity()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return launch(arguments);
  }
  std::string tools_;
  std::string developer_;
};

TEST_F(XcodeRunnerE2ETest, SwiftPackageRunsAndASecondLaunchOfThePlanStopsAtItsTaskCopy) {
  KorvaneRun run = xcode("swift", {"--plan", kPlan});
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  Value answer = run.json();
  EXPECT_EQ(integer(answer, "exitCode"), 0);
  const Value* evidence = answer.find("evidence");
  ASSERT_NE(evidence, nullptr) << run.standardOutput;
  const Value* stages = evidence->find("stages");
  // Fatal unless there are exactly three stages, because the lines below index them. They are
  // expected in working order: build, ask where the binary is, run it.
  ASSERT_TRUE(stages && stages->asArray() && stages->asArray()->size() == 3) << run.standardOutput;
  EXPECT_EQ(text((*stages->asArray())[0], "name"), "swift.build");
  EXPECT_EQ(text((*stages->asArray())[1], "name"), "swift.binary-location");
  EXPECT_EQ(text((*stages->asArray())[2], "name"), "swift.run");
  EXPECT_EQ(integer((*stages->asArray())[2], "exitCode"), 0);
  EXPECT_EQ(text(answer, "leaseState"), "completed");

  // The same plan a second time: the task copy made by the first launch is still there, so the
  // operation stops instead of building over it. The launch itself is accepted, hence status 2 and
  // a full answer.
  run = xcode("swift", {"--plan", kPlan});
  ASSERT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  answer = run.json();
  EXPECT_EQ(text(answer, "errorCode"), "apple_operation_failed");
  EXPECT_EQ(text(answer, "errorMessage"),
            "The native task copy already exists or its parent changed. Reconcile the original operation before "
            "retrying.");
}

TEST_F(XcodeRunnerE2ETest, WithoutAToolchainTheLaunchApprovesTheIdentityInspectedNow) {
  KorvaneRun run = launch({"--xcode", "swift", "--source", "main.swift", "--developer-dir", developer_});
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  const Value* evidence = answer.find("evidence");
  ASSERT_NE(evidence, nullptr) << run.standardOutput;
  // Nothing was approved on the command line, so korvane had to inspect the bundle itself. Its
  // result must equal the digest this fixture works out separately from the same files.
  EXPECT_EQ(text(*evidence, "toolchainSHA256"), identity());

  run = launch({"--xcode", "swift", "--source", "main.swift", "--developer-dir", tools_ + "/missing"});
  // The inspection fails before there is anything to run, so the status is 1 and the message goes
  // to standard error although launch() asks for JSON.
  EXPECT_EQ(run.exitStatus, 1) << run.standardOutput;
  EXPECT_TRUE(run.standardError.starts_with("korvane: the Xcode at " + tools_ + "/missing could not be inspected: "))
      << run.standardError;
}

TEST_F(XcodeRunnerE2ETest, MacAppStaysRunningAndSimulatorTaskCleansUp) {
  KorvaneRun run = xcode("macos");
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  Value answer = run.json();
  const Value* evidence = answer.find("evidence");
  ASSERT_NE(evidence, nullptr);
  const std::optional<std::int64_t> pid = integer(*evidence, "appPID");
  ASSERT_TRUE(pid.has_value());
  // Signal 0 delivers nothing and only asks whether the process exists. The app is meant to
  // outlive its runner host, and the fixture's leftover check looks for runner hosts alone, so the
  // test ends the app itself once it has been examined.
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0) << "the app ended with the runner host";
  const Value* stages = evidence->find("stages");
  ASSERT_TRUE(stages && stages->asArray() && !stages->asArray()->empty());
  const std::string observed = text(stages->asArray()->back(), "stdout");
  // The last stage reports on the same process as "appPID". Only the fixed start of the bundle
  // name is compared, since the rest belongs to the individual task.
  EXPECT_TRUE(observed.starts_with("PID " + std::to_string(*pid) + ", bundle com.velmora.korvane.task.t")) << observed;
  EXPECT_TRUE(observed.ends_with(". UI behavior has not been verified.")) << observed;
  ::kill(static_cast<pid_t>(*pid), SIGKILL);

  run = xcode("ios", {"--runtime", "com.apple.CoreSimulator.SimRuntime.iOS-18-2", "--device-type",
                      "com.apple.CoreSimulator.SimDeviceType.iPhone-16", "--ui-tests", "UI.swift"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  answer = run.json();
  // evidence and stages pointed into the previous answer, which the assignment above replaced, so
  // both have to be looked up again before use.
  evidence = answer.find("evidence");
  ASSERT_NE(evidence, nullptr);
  stages = evidence->find("stages");
  ASSERT_TRUE(stages && stages->asArray());
  EXPECT_EQ(stages->asArray()->size(), 15u);
  const Value* confirmed = evidence->find("simulatorCleanupConfirmed");
  // Fails when the field is absent, is not a boolean or is false, so an unconfirmed cleanup cannot
  // pass unnoticed.
  EXPECT_TRUE(confirmed && confirmed->asBool() && *confirmed->asBool());
  const Value* capture = evidence->find("appCapture");
  ASSERT_TRUE(capture != nullptr);
  // The capture must remain after the simulator has been cleaned up, and just once in the session.
  // Its content is then hashed to show that the digest in the evidence describes this very file.
  const std::vector<std::string> retained = filesNamed("App-capture.png");
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(text(*capture, "imageSHA256"), support::hex::sha256Hex(readFile(retained.front())));
}

}  // namespace
}  // namespace korvane::testing
