// The remote link between two processes on 127.0.0.1: each end is the testdata program,
// driven over its standard streams; every wait is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "KivoTransport/peer/remote_link_test_support.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

constexpr const char* token = "correct-horse-battery-staple-42";

// A running remote_link_peer with its input and output.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> arguments) {
    auto input = platform::process::makePipe();
    auto output = platform::process::makePipe();
    if (!input || !output) return;
    platform::process::SpawnRequest request;
    request.executable = REMOTE_LINK_PEER;
    request.arguments = std::move(arguments);
    request.environment = platform::process::currentEnvironment();
    request.standardInput = input->readEnd.get();
    request.standardOutput = output->writeEnd.get();
    const auto spawned = platform::process::spawnProcess(request);
    if (!spawned.ok()) return;
    pid_ = spawned.pid;
    input_ = std::move(input->writeEnd);
    output_ = std::move(output->readEnd);
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      (void)platform::process::signalProcess(pid_, SIGKILL);
      (void)platform::process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 5s);
    }
  }

  bool running() const { return pid_ > 0; }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    (void)platform::process::writeWithoutSigpipe(input_.get(), text.data(), text.size());
  }

  // The next line of output, or "" after `limit`.
  std::string next(std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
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
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Skips lines until one starts with `prefix`; that line, or "".
  std::string nextStartingWith(const std::string& prefix, std::chrono::milliseconds limit = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      std::string line = next(left);
      if (line.empty() || line.rfind(prefix, 0) == 0) return line;
    }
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
};

// The listener's callback runs on the link's queue while the program polls for the bound port, so
// the two lines come in either order.
std::uint16_t startedPort(PeerProcess& host) {
  std::string first = host.next();
  std::string second = host.next();
  if (first != "listener:yes") std::swap(first, second);
  EXPECT_EQ(first, "listener:yes");
  EXPECT_EQ(second.rfind("port ", 0), 0u) << second;
  return second.size() > 5 && second.rfind("port ", 0) == 0 ? static_cast<std::uint16_t>(std::stoi(second.substr(5)))
                                                            : 0;
}

TEST(RemoteLinkProcesses, HandshakeEnvelopesStreamAndAKilledPeer) {
  PeerProcess host({"host", token});
  ASSERT_TRUE(host.running());
  const std::uint16_t port = startedPort(host);
  ASSERT_NE(port, 0);
  PeerProcess client({"client", std::to_string(port), token});
  ASSERT_TRUE(client.running());
  EXPECT_EQ(client.next(), "peer:Mac:connected");
  EXPECT_EQ(host.next(), "peer:iPhone:connected");

  client.command("send {\"intent\":\"a/b\"}");
  EXPECT_EQ(host.next(), "data:iPhone:{\"intent\":\"a/b\"}");
  host.command("send event one");
  EXPECT_EQ(client.next(), "data:Mac:event one");

  host.command("stream kivo.screen.stream.v1 200000");
  EXPECT_EQ(host.next(), "streamed:200000");
  const std::string last = client.nextStartingWith("stream:Mac:kivo.screen.stream.v1:200000:");
  EXPECT_EQ(last.substr(0, last.rfind(":max")), "stream:Mac:kivo.screen.stream.v1:200000:ordered");
  const std::size_t largest = last.empty() ? 0 : std::stoul(last.substr(last.rfind(":max") + 4));
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 65'536u);

  client.kill();
  EXPECT_EQ(host.nextStartingWith("peer:"), "peer:iPhone:notConnected");
}

TEST(RemoteLinkProcesses, AWrongTokenFailsTheHostProof) {
  PeerProcess host({"host", token});
  const std::uint16_t port = startedPort(host);
  PeerProcess client({"client", std::to_string(port), "another-token-of-enough-length"});
  EXPECT_EQ(client.next(), "error:Remote host authentication failed.");
  EXPECT_EQ(host.next(500ms), "");
}

// Relays bytes between a client and a host, frame by frame, and lets the test tamper with them.
class FrameRelay {
 public:
  FrameRelay(std::uint16_t hostPort) : hostPort_(hostPort) {}
  std::uint16_t port() const { return listener_.port(); }

  // Accepts the client, dials the host and relays the handshake (three frames).
  bool relayHandshake() {
    auto client = listener_.accept();
    if (!client) return false;
    client_.emplace(std::move(*client));
    host_.emplace(testing::RawPeer::dial(hostPort_));
    if (!host_->connected()) return false;
    return forward(*client_, *host_) && forward(*host_, *client_) && forward(*client_, *host_);
  }
  std::optional<std::string> readFromClient() { return client_->readFrame(); }
  std::optional<std::string> readFromHost() { return host_->readFrame(); }
  bool toHost(const std::string& frame) { return host_->sendFrame(frame); }
  bool toClient(const std::string& frame) { return client_->sendFrame(frame); }
  bool hostClosed() { return host_->closedWithin(3000ms); }

 private:
  static bool forward(testing::RawPeer& from, testing::RawPeer& to) {
    auto frame = from.readFrame();
    return frame && to.sendFrame(*frame);
  }
  std::uint16_t hostPort_;
  testing::RawListener listener_;
  std::optional<testing::RawPeer> client_;
  std::optional<testing::RawPeer> host_;
};

TEST(RemoteLinkProcesses, ARelayDuplicatingOrReflectingASealedFrameIsRefused) {
  {
    PeerProcess host({"host", token});
    const std::uint16_t port = startedPort(host);
    FrameRelay relay(port);
    PeerProcess client({"client", std::to_string(relay.port()), token});
    ASSERT_TRUE(relay.relayHandshake());
    EXPECT_EQ(client.next(), "peer:Mac:connected");
    EXPECT_EQ(host.next(), "peer:iPhone:connected");
    client.command("send twice");
    auto frame = relay.readFromClient();
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(relay.toHost(*frame));
    ASSERT_TRUE(relay.toHost(*frame));
    EXPECT_EQ(host.next(), "data:iPhone:twice");
    EXPECT_EQ(host.next(), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_EQ(host.next(), "peer:iPhone:notConnected");
    EXPECT_TRUE(relay.hostClosed());
  }
  {
    PeerProcess host({"host", token});
    const std::uint16_t port = startedPort(host);
    FrameRelay relay(port);
    PeerProcess client({"client", std::to_string(relay.port()), token});
    ASSERT_TRUE(relay.relayHandshake());
    EXPECT_EQ(client.next(), "peer:Mac:connected");
    EXPECT_EQ(host.next(), "peer:iPhone:connected");
    host.command("send mirrored");
    auto frame = relay.readFromHost();
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(relay.toHost(*frame));  // the host's own sequence-1 box, sent back to it
    EXPECT_EQ(host.next(), "error:Rejected remote packet: authentication or replay check failed.");
    EXPECT_EQ(host.next(), "peer:iPhone:notConnected");
    EXPECT_TRUE(relay.hostClosed());
  }
}

}  // namespace
}  // namespace kivo::transport
