/*
 * Runs the read client against a real host process and checks both ends of an exchange: the
 * outcome in the client and the line the host prints about it. The fixture starts a new host for a
 * test, takes its profile, enrolls one identity and then steers the host with JSON scripts before
 * a read. Command answers, "waiting" lines and "received" lines share one output stream, so a test
 * has to take them in the order they are printed; a line left behind is read as the answer to the
 * next command.
 */
#include "KivoTransport/ownedhost/owned_host_read_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"
#include "Support/json/codec.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using kivo::testing::outcomeOf;
using kivo::testing::readError;
using E = KivoOwnedHostReadError;

// The test owned host as a running process, driven over its standard streams.
class OwnedHostProcess {
 public:
  // A failure here only returns early and leaves profile_ empty, which SetUp() turns into a failed
  // assertion.
  OwnedHostProcess() {
    auto input = platform::process::makePipe();
    auto output = platform::process::makePipe();
    if (!input || !output) return;
    platform::process::SpawnRequest request;
    request.executable = OWNED_HOST_PEER;
    request.environment = platform::process::currentEnvironment();
    request.standardInput = input->readEnd.get();
    request.standardOutput = output->writeEnd.get();
    const auto spawned = platform::process::spawnProcess(request);
    if (!spawned.ok()) return;
    pid_ = spawned.pid;
    // Only the parent's ends are kept; the child's ends stay in the local pipes and go out of
    // scope with them, so the host's exit can show as end of output.
    input_ = std::move(input->writeEnd);
    output_ = std::move(output->readEnd);
    const std::string line = next();
    // The first line must start with "profile ", 8 characters, which substr(8) cuts off; with
    // another line, or none within the limit, profile_ stays empty.
    if (line.rfind("profile ", 0) == 0) profile_ = line.substr(8);
  }
  ~OwnedHostProcess() {
    input_.reset();  // the host exits when its input closes
    // Closing the input has to come first, or this wait would run its full 15 s and end in
    // SIGKILL. The second wait collects the killed process, and pid_ is still -1 when no process
    // was spawned.
    if (pid_ > 0 && platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 15s).state ==
                        platform::process::WaitResult::State::running) {
      (void)platform::process::signalProcess(pid_, SIGKILL);
      (void)platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 5s);
    }
  }

  const std::string& profile() const { return profile_; }

  // Sends a command and returns the host's answer.
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    (void)platform::process::writeWithoutSigpipe(input_.get(), text.data(), text.size());
    return next();
  }

  // The next line of output, or "" after `limit`.
  std::string next(std::chrono::milliseconds limit = 10'000ms) {
    // Set once, so a line that arrives in several chunks still has to be complete within a single
    // `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Buffered text is served before polling, since one read can bring several lines: "a\nb\n"
      // returns "a" now and leaves "b\n" for the next call.
      const auto newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{output_.get(), POLLIN, 0};
      // A timeout and a poll error both end as "", as do end of output and a read error below; a
      // partial line stays in buffered_.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  platform::fs::UniqueFd input_;
  platform::fs::UniqueFd output_;
  std::string buffered_;
  std::string profile_;
};

// What the host received, from its "received" line.
struct Received {
  std::string line;
  bool has(const std::string& text) const { return line.find(text) != std::string::npos; }
};

class OwnedHostReadClientTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body when an assertion fails here, so the tests can rely on a
  // running host that knows `identity`.
  void SetUp() override {
    ASSERT_FALSE(host.profile().empty());
    ASSERT_EQ(host.command("enroll " + identity.publicEnrollmentData()), "enrolled");
  }

  KivoOwnedHostReadClient makeClient(std::chrono::nanoseconds deadline = 3s) {
    return KivoOwnedHostReadClient(KivoOwnedHostReadProfile::fromData(host.profile()), identity, deadline);
  }

  void script(const std::string& json) { ASSERT_EQ(host.command("script " + json), "scripted"); }

  Received received() { return {host.next()}; }

  // A completed row of the profile's workspace that the host's default report matches.
  static KivoOwnedHostTaskRow completedRow() {
    // The refusal tests change single fields of this row, so the rest must keep matching the
    // profile and the default report. The digests are 64 characters, the length of a SHA-256 in
    // hex.
    KivoOwnedHostTaskRow row;
    row.operationID = "op-1";
    row.taskID = "task-1";
    row.phase = KivoOwnedHostTaskPhase::completed;
    row.ownerGeneration = 3;
    row.source = {"owned-mac", "workspace-1", "src/main.swift", std::string(64, 'a')};
    row.environmentSHA256 = std::string(64, 'b');
    return row;
  }

  OwnedHostProcess host;
  KivoOwnedHostClientIdentity identity = KivoOwnedHostClientIdentity::ephemeralForTesting();
};

TEST_F(OwnedHostReadClientTest, ReadsASnapshotAndAReportEndToEnd) {
  auto client = makeClient();
  const KivoOwnedHostSnapshot snapshot = client.snapshot();
  EXPECT_EQ(snapshot.workspaceID, "workspace-1");
  EXPECT_EQ(snapshot.owner, (KivoExecutionOwner{"owned-mac", "process-7", 3}));
  EXPECT_EQ(client.previous(), snapshot);
  const Received first = received();
  EXPECT_TRUE(first.has("\"stopped\":\"done\"")) << first.line;
  EXPECT_TRUE(first.has("\"command\":\"snapshot\"")) << first.line;
  EXPECT_TRUE(first.has("\"payload\":{\"versions\":[1]}")) << first.line;
  EXPECT_TRUE(first.has("\"clientID\":\"" + identity.clientID() + "\"")) << first.line;

  const KivoOwnedHostReport report = client.report(completedRow());
  EXPECT_EQ(report.operationID, "op-1");
  EXPECT_EQ(report.report.mean.numerator, "10");
  const Received second = received();
  EXPECT_TRUE(second.has("\"command\":\"receipt\"")) << second.line;
  EXPECT_TRUE(second.has("\"payload\":{\"operationID\":\"op-1\"}")) << second.line;
  EXPECT_EQ(client.previous(), snapshot);  // a report leaves the baseline alone
}

TEST_F(OwnedHostReadClientTest, HostMisbehaviourAndItsErrors) {
  const std::string untrusted = readError(E::untrustedHost);
  const std::string unavailable = readError(E::unavailable);
  const std::string invalid = readError(E::invalidMessage);
  // hostStopped separates the failures the client finds early from those it finds at the end: with
  // a bad hello or confirmation it hangs up before sending its next message, while "done" in a
  // failing case means the host finished its side and the client did not accept the result.
  const struct {
    const char* name;
    std::string script;
    std::string expected;
    std::string hostStopped;  // where the host's exchange ended
  } cases[] = {
      {"hello signed by another key", "{\"misbehave\":\"otherSigningKey\"}", untrusted, "closed before auth"},
      {"confirmation off by one byte", "{\"misbehave\":\"readyOffByOne\"}", untrusted, "closed before request"},
      {"another outcome", "{\"misbehave\":\"otherOutcome\"}", unavailable, "done"},
      {"an error text", "{\"misbehave\":\"errorText\"}", unavailable, "done"},
      {"another challenge", "{\"misbehave\":\"otherChallenge\"}", unavailable, "done"},
      {"another request", "{\"misbehave\":\"otherRequestID\"}", unavailable, "done"},
      {"half a hello", "{\"misbehave\":\"halfLine\",\"step\":\"hello\"}", unavailable, "half line at hello"},
      {"half a reply", "{\"misbehave\":\"halfLine\",\"step\":\"reply\"}", unavailable, "half line at reply"},
      {"another workspace", "{\"workspaceID\":\"workspace-2\"}", invalid, "done"},
      {"generated 46 s ago", "{\"generatedAtOffset\":-46}", invalid, "done"},
      {"generated 6 s ahead", "{\"generatedAtOffset\":6}", invalid, "done"},
      {"a short delay", "{\"misbehave\":\"delay\",\"step\":\"ready\",\"delayMilliseconds\":100}", "ok", "done"},
  };
  for (const auto& c : cases) {
    script(c.script);
    // A new client has no earlier snapshot, so previous() below shows whether this case's snapshot
    // was kept.
    auto client = makeClient();
    EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), c.expected) << c.name;
    // Only the delay script makes the host print a "waiting" line here, and it comes before the
    // "received" line.
    if (c.script.find("delay") != std::string::npos) {
      EXPECT_EQ(host.next(), "waiting ready");
    }
    const Received r = received();
    EXPECT_TRUE(r.has("\"stopped\":\"" + c.hostStopped + "\"")) << c.name << ": " << r.line;
    EXPECT_EQ(client.previous().has_value(), c.expected == "ok") << c.name;
  }
}

TEST_F(OwnedHostReadClientTest, AClientTheHostNeverEnrolledIsTurnedAway) {
  // This identity is never passed to "enroll". The host names the reason on its side, while the
  // client sees just `unavailable`.
  auto stranger = KivoOwnedHostReadClient(KivoOwnedHostReadProfile::fromData(host.profile()),
                                          KivoOwnedHostClientIdentity::ephemeralForTesting(), 3s);
  EXPECT_EQ(outcomeOf([&] { (void)stranger.snapshot(); }), readError(E::unavailable));
  EXPECT_TRUE(received().has("\"stopped\":\"auth: not enrolled\""));
}

TEST_F(OwnedHostReadClientTest, EachSnapshotMustBeNewerThanTheLastOneKept) {
  // One client serves all steps, so each accepted snapshot becomes the baseline for the next. From
  // generation 3, revision 8, it moves to (3, 9) and then to (4, 1): a higher generation wins even
  // with a lower revision, and (3, 50) is refused after that.
  auto client = makeClient();
  const struct {
    const char* name;
    std::string script;
    std::string expected;
  } steps[] = {
      {"first", "{\"generation\":3,\"revision\":8}", "ok"},
      {"same revision", "{\"generation\":3,\"revision\":8}", readError(E::invalidMessage)},
      {"higher revision", "{\"generation\":3,\"revision\":9}", "ok"},
      {"another process, same generation", "{\"generation\":3,\"revision\":10,\"processInstanceID\":\"p-9\"}",
       readError(E::invalidMessage)},
      {"higher generation, lower revision", "{\"generation\":4,\"revision\":1}", "ok"},
      {"lower generation", "{\"generation\":3,\"revision\":50}", readError(E::invalidMessage)},
  };
  // Follows the baseline through refused steps: 8, 8, 9, 9, 1, 1.
  std::int64_t keptRevision = -1;
  for (const auto& s : steps) {
    script(s.script);
    EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), s.expected) << s.name;
    (void)received();
    if (s.expected == "ok") keptRevision = client.previous()->revision;
    ASSERT_TRUE(client.previous().has_value()) << s.name;
    EXPECT_EQ(client.previous()->revision, keptRevision) << s.name;
  }
}

TEST_F(OwnedHostReadClientTest, ASecondReadWhileOneIsInFlightIsBusy) {
  auto client = makeClient();
  script("{\"misbehave\":\"delay\",\"step\":\"reply\",\"delayMilliseconds\":400}");
  auto first = std::async(std::launch::async, [&] { return outcomeOf([&] { (void)client.snapshot(); }); });
  // Waiting for this line proves that the first read is under way and held for 400 ms; without it,
  // the calls below could start first and not be busy.
  ASSERT_EQ(host.next(), "waiting reply");
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), readError(E::busy));
  EXPECT_EQ(outcomeOf([&] { (void)client.report(completedRow()); }), readError(E::busy));
  // A row the client would refuse anyway is refused first, without a connection.
  KivoOwnedHostTaskRow running = completedRow();
  running.phase = KivoOwnedHostTaskPhase::running;
  EXPECT_EQ(outcomeOf([&] { (void)client.report(running); }), readError(E::invalidMessage));
  EXPECT_EQ(first.get(), "ok");
  EXPECT_TRUE(received().has("\"command\":\"snapshot\""));

  // Ends the delay, and gives a revision above that of the first snapshot, which this client now
  // holds as its baseline.
  script("{\"revision\":9}");
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), "ok");
  EXPECT_TRUE(received().has("\"stopped\":\"done\""));
}

TEST_F(OwnedHostReadClientTest, RowsAndReportsThatDoNotBelongAreRefused) {
  auto client = makeClient();
  const auto row = [](auto change) {
    KivoOwnedHostTaskRow r = completedRow();
    change(r);
    return r;
  };
  const struct {
    const char* name;
    KivoOwnedHostTaskRow row;
    std::string script;
    bool connects;
  } cases[] = {
      {"running row", row([](KivoOwnedHostTaskRow& r) { r.phase = KivoOwnedHostTaskPhase::running; }), "{}", false},
      {"another workspace", row([](KivoOwnedHostTaskRow& r) { r.source.workspaceID = "workspace-2"; }), "{}", false},
      {"another host", row([](KivoOwnedHostTaskRow& r) { r.source.ownerHostID = "other-mac"; }), "{}", false},
      {"report of another operation", completedRow(), "{\"operationID\":\"op-2\"}", true},
      {"report of another task", completedRow(), "{\"taskID\":\"task-2\"}", true},
      {"report of another source", completedRow(), "{\"sourceSHA256\":\"" + std::string(64, 'e') + "\"}", true},
      {"report of another environment", completedRow(), "{\"environmentSHA256\":\"" + std::string(64, 'e') + "\"}",
       true},
  };
  for (const auto& c : cases) {
    script(c.script);
    EXPECT_EQ(outcomeOf([&] { (void)client.report(c.row); }), readError(E::invalidMessage)) << c.name;
    // Only a read that connected leaves a line; waiting for one after a refused row would take the
    // full 10 s.
    if (c.connects) {
      EXPECT_TRUE(received().has("\"command\":\"receipt\"")) << c.name;
    }
  }
  // Nothing connected for the refused rows: the next line is this snapshot's.
  script("{}");
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), "ok");
  EXPECT_TRUE(received().has("\"command\":\"snapshot\""));
}

TEST_F(OwnedHostReadClientTest, StoppingTheCallerCancelsTheReadAndTheNextOneRuns) {
  // The 30 s deadline is far off, so the stop request ends the read and not the clock.
  auto client = makeClient(30s);
  script("{\"misbehave\":\"silence\",\"step\":\"reply\"}");
  std::stop_source stop;
  auto read =
      std::async(std::launch::async, [&] { return outcomeOf([&] { (void)client.snapshot(stop.get_token()); }); });
  // The stop has to come while the host holds back its reply, so that it interrupts a waiting
  // read.
  ASSERT_EQ(host.next(), "waiting reply");
  stop.request_stop();
  EXPECT_EQ(read.get(), readError(E::cancelled));
  EXPECT_TRUE(received().has("\"stopped\":\"silent at reply\""));

  std::stop_source already;
  // A token stopped beforehand gives the same error. script() then expects "scripted" as the next
  // line, so a line printed earlier for this read would make it fail.
  already.request_stop();
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(already.get_token()); }), readError(E::cancelled));

  script("{}");
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), "ok");
}

TEST_F(OwnedHostReadClientTest, AHostThatNeverAnswersEndsWithTheFourSecondDeadline) {
  script("{\"misbehave\":\"silence\",\"step\":\"hello\"}");
  KivoOwnedHostReadClient client(KivoOwnedHostReadProfile::fromData(host.profile()), identity);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcomeOf([&] { (void)client.snapshot(); }), readError(E::deadline));
  // Allows 100 ms below four seconds; the lower bound shows that the read waited and did not fail
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3900ms);
  EXPECT_EQ(host.next(), "waiting hello");
  EXPECT_TRUE(received().has("\"stopped\":\"silent at hello\""));
}

}  // namespace
}  // namespace kivo::transport
