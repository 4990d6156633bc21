// The whole peer transport between two processes, each the testdata program on a facade: the
// Mac on KivoHost and the companion on KivoClient, each with its own keychain and defaults,
// driven over their standard streams. They pair over a private rendezvous directory, then talk
// over the remote link on 127.0.0.1. Every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/rendezvous_directory.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

constexpr const char* token = "correct-horse-battery-staple-42";

// A running transport_peer with its own data directory.
class PeerProcess {
 public:
  PeerProcess(const std::string& role, const std::string& name, const std::string& rendezvous,
              const std::string& dataHome) {
    auto input = platform::process::makePipe();
    auto output = platform::process::makePipe();
    if (!input || !output) return;
    platform::process::SpawnRequest request;
    request.executable = TRANSPORT_PEER;
    request.arguments = {role, name};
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
  ~PeerProcess() {
    if (pid_ > 0) kill();
  }

  bool running() const { return pid_ > 0; }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    (void)platform::process::writeWithoutSigpipe(input_.get(), text.data(), text.size());
  }

  // Skips lines until one starts with `prefix`; that line, or "" after `limit` (a bound for a
  // failing run, far above what a sanitized build on a loaded machine takes).
  std::string next(const std::string& prefix, std::chrono::milliseconds limit = 60000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto newline = buffered_.find('\n'); newline != std::string::npos; newline = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line;
        skipped_.push_back(std::move(line));
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{output_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The lines passed over so far, for failure messages.
  std::string skipped() const {
    std::string all;
    for (const std::string& line : skipped_) all += line + "\n";
    return all;
  }

  // Ends the process through "quit"; whether it exited by itself with status 0.
  bool quit() {
    command("quit");
    const auto exited = platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 10s);
    if (exited.state != platform::process::WaitResult::State::reaped) {
      kill();
      return false;
    }
    pid_ = -1;
    return WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 0;
  }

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
  std::vector<std::string> skipped_;
};

// Whether something accepts connections on 127.0.0.1:port.
bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Every advertisement file left under the rendezvous base.
std::vector<std::string> advertisements(const std::string& base) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base, error)) {
    if (entry.path().extension() == platform::multipeer::advertisementSuffix) found.push_back(entry.path());
  }
  return found;
}

class TransportProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(scratch.path().c_str(), 0700);
    for (const char* sub : {"/rendezvous", "/mac", "/phone"}) ::mkdir((scratch.path() + sub).c_str(), 0700);
  }
  PeerProcess start(const std::string& role, const std::string& name, const std::string& home) {
    return PeerProcess(role, name, scratch / "rendezvous", scratch / home);
  }

  // A chat message up, a correlated reply, a snapshot and five screen frames down, all over
  // `transport`.
  static void exchange(PeerProcess& mac, PeerProcess& phone, const std::string& transport) {
    phone.command("chat hello over " + transport);
    const std::string sent = phone.next("sent:");
    ASSERT_EQ(sent.size(), std::string("sent:").size() + 36) << sent << "\n" << phone.skipped();
    const std::string intentID = sent.substr(5);
    EXPECT_EQ(mac.next("intent:"), "intent:" + transport + ":chatSend:Ada's iPhone:hello over " + transport)
        << mac.skipped();

    mac.command("reply hi " + transport);
    EXPECT_EQ(phone.next("event:"), "event:" + intentID + ":hi " + transport) << phone.skipped();
    mac.command("state idle " + transport);
    EXPECT_EQ(phone.next("state:"), "state:idle " + transport) << phone.skipped();

    mac.command("frames 5");
    EXPECT_EQ(mac.next("streamed:"), "streamed:5") << mac.skipped();
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(phone.next("frame:"), "frame:" + std::to_string(n) + ":intact") << phone.skipped();
    }
  }

  platform::fs::testing::ScratchDir scratch;
};

TEST_F(TransportProcesses, CompanionPairsTalksLocallyThenRemotelyAndLeavesNothingBehind) {
  PeerProcess mac = start("host", "Ada's Mac", "mac");
  PeerProcess phone = start("client", "Ada's iPhone", "phone");
  ASSERT_TRUE(mac.running() && phone.running());
  phone.command("identity");
  const std::string identity = phone.next("identity:");
  ASSERT_EQ(identity.size(), std::string("identity:").size() + 64) << identity;

  // Pairing: the Mac's decision callback gets the companion's identity and accepts it.
  ASSERT_EQ(mac.next("ready"), "ready");
  ASSERT_EQ(phone.next("found:Ada's Mac"), "found:Ada's Mac") << phone.skipped();
  phone.command("invite");
  EXPECT_EQ(mac.next("decision:"), "decision:Ada's iPhone:" + identity.substr(9)) << mac.skipped();
  mac.command("accept");
  EXPECT_EQ(phone.next("connection:connected"), "connection:connected:Ada's Mac:local") << phone.skipped();
  EXPECT_EQ(mac.next("connection:connected"), "connection:connected:Ada's iPhone:local") << mac.skipped();
  exchange(mac, phone, "local");

  // The companion's stop reaches the Mac as a disconnection.
  phone.command("stop");
  EXPECT_EQ(mac.next("connection:disconnected"), "connection:disconnected:Ada's iPhone:local") << mac.skipped();

  // The same over the remote link.
  mac.command(std::string("listen ") + token);
  EXPECT_EQ(mac.next("listener:"), "listener:yes") << mac.skipped();
  const std::string portLine = mac.next("port:");
  ASSERT_GT(portLine.size(), 5u) << mac.skipped();
  const auto port = static_cast<std::uint16_t>(std::stoi(portLine.substr(5)));
  phone.command("remote " + std::to_string(port) + " " + token);
  EXPECT_EQ(phone.next("connection:connected"), "connection:connected:Ada's Mac:remote") << phone.skipped();
  EXPECT_EQ(mac.next("connection:connected"), "connection:connected:Ada's iPhone:remote") << mac.skipped();
  exchange(mac, phone, "remote");

  // The Mac's stop reaches the companion as a disconnection, and closes the listener.
  mac.command("stop");
  EXPECT_EQ(phone.next("connection:disconnected"), "connection:disconnected:Ada's Mac:remote") << phone.skipped();
  EXPECT_FALSE(listening(port));

  EXPECT_TRUE(phone.quit());
  EXPECT_TRUE(mac.quit());
  EXPECT_FALSE(listening(port));
  EXPECT_EQ(advertisements(scratch / "rendezvous"), std::vector<std::string>{});
}

// A companion the Mac declines never connects, and the Mac's sends find no recipient.
TEST_F(TransportProcesses, ADeclinedCompanionGetsNothing) {
  PeerProcess mac = start("host", "Ada's Mac", "mac");
  PeerProcess phone = start("client", "Ada's iPhone", "phone");
  ASSERT_EQ(mac.next("ready"), "ready");
  ASSERT_EQ(phone.next("found:Ada's Mac"), "found:Ada's Mac") << phone.skipped();
  phone.command("invite");
  ASSERT_EQ(mac.next("decision:").rfind("decision:Ada's iPhone:", 0), 0u) << mac.skipped();
  mac.command("decline");
  mac.command("state idle");
  EXPECT_EQ(mac.next("send-error:"), "send-error:Your Mac isn't connected, so the message didn't send.");
  phone.command("chat anyone");
  EXPECT_EQ(phone.next("send-error:"), "send-error:Your Mac isn't connected, so the message didn't send.");
  EXPECT_EQ(mac.next("intent:", 500ms), "");
  EXPECT_TRUE(phone.quit());
  EXPECT_TRUE(mac.quit());
}

}  // namespace
}  // namespace kivo::transport
