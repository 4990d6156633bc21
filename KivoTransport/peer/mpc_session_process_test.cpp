// The multipeer session between two processes over a private rendezvous directory: each end is
// the testdata program with its own keychain and defaults, driven over its standard streams;
// every wait is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "KivoTransport/peer/mpc_session.h"
#include "KivoTransport/peer/mpc_session_test_support.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/rendezvous_directory.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

// A running mpc_session_peer with its own data directory.
class SessionProcess {
 public:
  // Leaves pid_ at -1 when a pipe or the spawn fails, so callers check running() before relying on
  // the child. Only the parent's ends move into the members; a write end of the output pipe kept
  // here would stop next() from ever seeing end of file.
  SessionProcess(const std::string& role, const std::string& name, const std::string& rendezvous,
                 const std::string& dataHome) {
    auto input = platform::process::makePipe();
    auto output = platform::process::makePipe();
    if (!input || !output) return;
    platform::process::SpawnRequest request;
    request.executable = MPC_SESSION_PEER;
    request.arguments = {role, name};
    // Takes out inherited values of both variables before they are added below, so that each
    // occurs once. `rfind(text, 0) == 0` is a starts-with test. The second literal has to spell
    // the same name as rendezvousDirectoryVariable.
    for (const std::string& entry : platform::process::currentEnvironment()) {
      if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("KORVANE_MULTIPEER_DIRECTORY=", 0) == 0) continue;
      request.environment.push_back(entry);
    }
    request.environment.push_back("XDG_DATA_HOME=" + dataHome);
    request.environment.push_back(std::string(platform::multipeer::rendezvousDirectoryVariable) + "=" + rendezvous);
    request.standardInput = input->readEnd.get();
    request.standardOutput = output->writeEnd.get();
    const auto spawned = platform::process::spawnProcess(request);
    if (!spawned.ok()) return;
    pid_ = spawned.pid;
    input_ = std::move(input->writeEnd);
    output_ = std::move(output->readEnd);
  }
  // quit() and kill() both put pid_ back to -1, so a reaped number, which the system may have
  // given to another process, is not signalled here.
  ~SessionProcess() {
    if (pid_ > 0) kill();
  }

  bool running() const { return pid_ > 0; }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    (void)platform::process::writeWithoutSigpipe(input_.get(), text.data(), text.size());
  }

  // Skips lines until one starts with `prefix`; that line, or "" after `limit`.
  std::string next(const std::string& prefix, std::chrono::milliseconds limit = 10000ms) {
    // Fixed once, so a child that keeps printing other lines cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Uses up buffered lines before polling, since poll() knows nothing of bytes read earlier.
      // If one read brings "ready" and "found:Ada's Mac" together, next("ready") returns the first
      // and leaves the second for a later call. Lines passed over are gone, so callers must ask in
      // the order in which the child prints.
      for (auto newline = buffered_.find('\n'); newline != std::string::npos; newline = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{output_.get(), POLLIN, 0};
      // A timeout, a poll error and, below, end of file all give ""; an unfinished last line stays
      // in buffered_ and is not returned.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Ends the process through "quit", waiting for its exit.
  bool quit() {
    command("quit");
    const auto exited = platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 10s);
    if (exited.state != platform::process::WaitResult::State::reaped) {
      kill();
      return false;
    }
    pid_ = -1;
    // The exit code has a meaning only after a normal exit, hence WIFEXITED first; death by a
    // signal counts as failure.
    return WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 0;
  }

  // Needs a running child, as pid_ is passed on unchecked. SIGKILL cannot be caught, so the child
  // gets no chance to take leave of its peer; the bounded wait afterwards collects it.
  void kill() {
    (void)platform::process::signalProcess(pid_, SIGKILL);
    (void)platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 5s);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  platform::fs::UniqueFd input_;
  platform::fs::UniqueFd output_;
  std::string buffered_;
};

// A private rendezvous base and one data directory per end.
class MPCSessionProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(scratch.path().c_str(), 0700);
    for (const char* sub : {"/rendezvous", "/mac", "/phone"}) ::mkdir((scratch.path() + sub).c_str(), 0700);
  }
  // The result is built directly in the caller's variable; a temporary in between would kill the
  // child in its destructor. Passing the same `home` again gives a restarted companion its earlier
  // identity.
  SessionProcess start(const std::string& role, const std::string& name, const std::string& home) {
    return SessionProcess(role, name, scratch / "rendezvous", scratch / home);
  }
  // Lists the host, invites it and reads the decision line.
  std::string pair(SessionProcess& mac, SessionProcess& phone) {
    EXPECT_EQ(mac.next("ready"), "ready");
    EXPECT_EQ(phone.next("found:Ada's Mac"), "found:Ada's Mac");
    phone.command("invite");
    return mac.next("decision:");
  }

  // Outlives the processes, which are locals of the test bodies, so the directories still exist
  // when those are killed.
  platform::fs::testing::ScratchDir scratch;
};

TEST_F(MPCSessionProcesses, AcceptedCompanionTalksAndKeepsItsIdentityUntilTheHostIsKilled) {
  SessionProcess mac = start("host", "Ada's Mac", "mac");
  SessionProcess phone = start("client", "Ada's iPhone", "phone");
  ASSERT_TRUE(mac.running() && phone.running());
  phone.command("identity");
  const std::string identity = phone.next("identity:");
  // "identity:" has 9 characters, so the whole line has 73 and substr(9) leaves the 64 of the
  // identifier.
  ASSERT_EQ(identity.size(), std::string("identity:").size() + 64) << identity;
  const std::string stableIdentifier = identity.substr(9);

  EXPECT_EQ(pair(mac, phone), "decision:Ada's iPhone:" + stableIdentifier);
  mac.command("accept");
  // Two reads with the short prefix prove the order connecting, then connected; the host's read
  // below names the full line and so skips earlier states.
  EXPECT_EQ(phone.next("peer:"), "peer:Ada's Mac:connecting");
  EXPECT_EQ(phone.next("peer:"), "peer:Ada's Mac:connected");
  EXPECT_EQ(mac.next("peer:Ada's iPhone:connected"), "peer:Ada's iPhone:connected");

  phone.command("send hello mac");
  EXPECT_EQ(mac.next("data:"), "data:Ada's iPhone:hello mac");
  mac.command("send hello phone");
  EXPECT_EQ(phone.next("data:"), "data:Ada's Mac:hello phone");

  // A named stream reaches the host whole, under its name.
  phone.command("stream kivo.screen hello stream");
  EXPECT_EQ(phone.next("stream"), "streamed:kivo.screen");
  EXPECT_EQ(mac.next("stream:"), "stream:Ada's iPhone:kivo.screen:hello stream");

  // A restarted companion is the same device to the host.
  ASSERT_TRUE(phone.quit());
  SessionProcess again = start("client", "Another name", "phone");
  again.command("identity");
  EXPECT_EQ(again.next("identity:"), identity);
  EXPECT_EQ(again.next("found:Ada's Mac"), "found:Ada's Mac");
  again.command("invite");
  // The companion was restarted as "Another name", yet the host sees the old one: the name comes
  // from the peer ID kept in the data directory.
  EXPECT_EQ(mac.next("decision:"), "decision:Ada's iPhone:" + stableIdentifier);
  mac.command("accept");
  EXPECT_EQ(again.next("peer:Ada's Mac:connected"), "peer:Ada's Mac:connected");

  mac.kill();
  EXPECT_EQ(again.next("peer:"), "peer:Ada's Mac:notConnected");
  // The bare prefix also matches a list with names, so equality shows that the list is empty; a
  // timeout would give "" instead.
  EXPECT_EQ(again.next("found:"), "found:");
}

TEST_F(MPCSessionProcesses, DeclinedCompanionIsNotConnected) {
  SessionProcess mac = start("host", "Ada's Mac", "mac");
  SessionProcess phone = start("client", "Ada's iPhone", "phone");
  const std::string decision = pair(mac, phone);
  EXPECT_EQ(decision.rfind("decision:Ada's iPhone:", 0), 0u);
  // An identifier in place of "none" shows that the companion was identified, although it is then
  // declined.
  EXPECT_NE(decision, "decision:Ada's iPhone:none");
  mac.command("decline");
  EXPECT_EQ(phone.next("peer:"), "peer:Ada's Mac:connecting");
  EXPECT_EQ(phone.next("peer:"), "peer:Ada's Mac:notConnected");
  phone.command("send nobody");
  // Silence can only be shown by waiting it out, so the limit is half a second instead of the
  // usual ten.
  EXPECT_EQ(mac.next("data:", 500ms), "");
}

// A rendezvous base that others can enter is refused, and both roles say so.
TEST(MPCSessionStartFailures, ADirectoryOpenToOthersFailsAdvertisingAndBrowsing) {
  platform::fs::testing::ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const char* saved = ::getenv(platform::multipeer::rendezvousDirectoryVariable);
  // Copied at once, since setenv() below may invalidate the pointer that getenv() returned.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv(platform::multipeer::rendezvousDirectoryVariable, scratch.path().c_str(), 1);
  const auto refusal = platform::multipeer::RendezvousDirectory::open(mpcServiceType);
  ASSERT_FALSE(refusal.ok());

  testing::CompanionStores stores;
  auto mpc = MPCSession::create(stores.peerIDs, stores.signingKeys, nullptr, platform::multipeer::makeLocalFabric());
  std::vector<std::string> errors;
  mpc->onError = [&](std::string text) { errors.push_back(text); };
  mpc->startHost("Mac");
  // Waits for the first report before the next start: a failure still queued at a restart would be
  // dropped, and the order of the two would not be fixed.
  EXPECT_TRUE(testing::pumpUntil([&] { return errors.size() == 1; }));
  mpc->startClient("Phone");
  EXPECT_TRUE(testing::pumpUntil([&] { return errors.size() == 2; }));
  mpc->stop();
  if (previous) {
    ::setenv(platform::multipeer::rendezvousDirectoryVariable, previous->c_str(), 1);
  } else {
    ::unsetenv(platform::multipeer::rendezvousDirectoryVariable);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"Advertiser failed: " + refusal.failure().sentence(),
                                              "Browser failed: " + refusal.failure().sentence()}));
}

}  // namespace
}  // namespace kivo::transport
