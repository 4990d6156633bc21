// The remote link between two processes on 127.0.0.1: each end is the testdata program,
// driven over its standard streams; every wait is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KivoTransport/peer/remote_link_test_support.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;

constexpr const char* token = "correct-horse-battery-staple-42";

// A running remote_link_peer (or another program) with its input and output.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> arguments, std::string executable = REMOTE_LINK_PEER) {
    auto input = platform::process::makePipe();
    auto output = platform::process::makePipe();
    if (!input || !output) return;
    platform::process::SpawnRequest request;
    request.executable = std::move(executable);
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

  pid_t pid() const { return pid_; }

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

// A silent flood running in its own process: "flooding <sources>" once each source has its
// connection, "done <opened> <closed by the listener>" after "stop".
struct FloodReport {
  long opened = -1;
  long closed = -1;
};

FloodReport stopFlood(PeerProcess& flood) {
  flood.command("stop");
  const std::string done = flood.nextStartingWith("done ");
  FloodReport report;
  if (std::sscanf(done.c_str(), "done %ld %ld", &report.opened, &report.closed) != 2) ADD_FAILURE() << done;
  return report;
}

// The companion dials, is connected on both ends, stops, and is gone from the host: ten times.
void connectTenTimes(PeerProcess& host, PeerProcess& client) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    if (attempt > 0) client.command("connect");
    ASSERT_EQ(client.nextStartingWith("peer:"), "peer:Mac:connected");
    ASSERT_EQ(host.nextStartingWith("peer:"), "peer:iPhone:connected");
    client.command("stop");
    ASSERT_EQ(client.nextStartingWith("stopped"), "stopped");
    ASSERT_EQ(host.nextStartingWith("peer:"), "peer:iPhone:notConnected");
  }
}

// 600 loopback addresses of one other local user (uid 65534), each reopening its silent
// connection as soon as the host closes it, with silent_flood's `options`: one source, which
// displaces only its own pending connections, so a companion of another source gets in ten
// times out of ten.
void floodAsAnotherUserAndConnectTenTimes(std::vector<std::string> options) {
  PeerProcess host({"host", token});
  const std::uint16_t port = startedPort(host);
  ASSERT_NE(port, 0);
  options.insert(options.end(), {"127.0.0.1", std::to_string(port), "127.1.0.1", "600", "1000000", "65534"});
  PeerProcess flood(options, SILENT_FLOOD);
  ASSERT_EQ(flood.nextStartingWith("flooding"), "flooding 600");
  PeerProcess client({"client", std::to_string(port), token});
  connectTenTimes(host, client);
  const FloodReport report = stopFlood(flood);
  // The flood went on all along: past its first round, its connections were still being let
  // in and displaced.
  EXPECT_GT(report.closed, 600);
}

TEST(RemoteLinkProcesses, AFloodFromAnotherLocalUserKeepsNoCompanionOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "the flood runs as another local user, which needs root";
  floodAsAnotherUserAndConnectTenTimes({});
}

// Every socket of the flood bound to the loopback device, as any user may: the kernel finds
// such a socket only when asked with its device, and the owner is still what counts.
TEST(RemoteLinkProcesses, AFloodFromAnotherLocalUserBoundToLoopbackKeepsNoCompanionOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "the flood runs as another local user, which needs root";
  floodAsAnotherUserAndConnectTenTimes({"--device", "lo"});
}

// CI=true: the run is continuous integration's, where every test's prerequisites are installed.
bool ranByContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// What this run lacks to make network namespaces of its own; empty when it has everything.
std::string missingForPrivateNetworks() {
  std::string missing;
  const auto lack = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
  if (::geteuid() != 0) lack("root (for network namespaces)");
  for (const char* program : {"/usr/bin/unshare", "/usr/bin/nsenter", "/bin/sh"}) {
    if (::access(program, X_OK) != 0) lack(program);
  }
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 && ::access("/usr/bin/ip", X_OK) != 0) {
    lack("ip");
  }
  if (missing.empty() && std::system("/usr/bin/unshare --net /bin/true >/dev/null 2>&1") != 0) {
    lack("permission to make network namespaces");
  }
  return missing;
}

// Two network namespaces of the test's own joined by a veth pair: the host's, fd00:a::1 and
// 198.18.0.1, and the other side's, fd00:a::2 and 198.18.0.2, through which the host reaches the
// other side's addresses: for floods 600 of fd00:b:0:1::/64, one in each of the 600 /64s from
// fd00:b:0:100::/64 on, and 600 IPv4 addresses from 198.19.1.1 on; for the companion
// fd00:b:0:2::1 and 198.19.0.1. Each side routes through the other's address, so each learns
// one neighbour however many addresses the other holds. Each namespace goes with its last
// process. The other side is held by a shell that waits on its input; the host's side is set up
// by the host's own shell before it becomes the host.
const char* const hostNamespaceScript = R"(set -e
PATH=/usr/sbin:/usr/bin:/sbin:/bin
ip link set lo up
ip link add va type veth peer name vb netns "$1"
ip link set va up
ip -6 addr add fd00:a::1/64 dev va nodad
ip addr add 198.18.0.1/24 dev va
nsenter --target "$1" --net /bin/sh -c '
  set -e
  ip link set lo up
  ip link set vb up
  ip -6 addr add fd00:a::2/64 dev vb nodad
  ip addr add 198.18.0.2/24 dev vb
  ip -6 addr add fd00:b:0:2::1/64 dev vb nodad
  ip addr add 198.19.0.1/32 dev vb
  ip -6 route add fd00:a::1/128 dev vb src fd00:b:0:2::1
  ip route add 198.18.0.1/32 dev vb src 198.19.0.1
  i=0
  while [ $i -lt 600 ]; do
    printf "address add fd00:b:0:1::%x/64 dev vb nodad\n" $((i + 1))
    printf "address add fd00:b:0:%x::1/64 dev vb nodad\n" $((i + 256))
    printf "address add 198.19.%d.%d/32 dev vb\n" $(((i + 257) / 256)) $(((i + 257) % 256))
    i=$((i + 1))
  done | ip -batch -
'
ip -6 route add fd00:b::/48 via fd00:a::2 dev va
ip route add 198.19.0.0/16 via 198.18.0.2 dev va
exec "$2" host "$3" ::
)";

// The host in the first namespace, and what the tests run in the other.
class PrivateNetworks {
 public:
  PrivateNetworks() : other_({"--net", "/bin/sh", "-c", "echo ready; read line"}, "/usr/bin/unshare") {
    if (other_.next() != "ready") return;
    host_.emplace(std::vector<std::string>{"--net", "/bin/sh", "-c", hostNamespaceScript, "sh",
                                           std::to_string(other_.pid()), REMOTE_LINK_PEER, std::string(token)},
                  "/usr/bin/unshare");
    port_ = startedPort(*host_);
  }
  // 0 when the namespaces could not be set up.
  std::uint16_t port() const { return port_; }
  PeerProcess& host() { return *host_; }
  // `command` run in the other namespace (through nsenter).
  std::vector<std::string> there(std::vector<std::string> command) const {
    const std::vector<std::string> inOther = {"--target", std::to_string(other_.pid()), "--net"};
    command.insert(command.begin(), inOther.begin(), inOther.end());
    return command;
  }

 private:
  PeerProcess other_;
  std::optional<PeerProcess> host_;
  std::uint16_t port_ = 0;
};

// A flood from the other namespace (silent_flood's arguments, its port left out, the host's
// address first), then the companion from its own address there, dialling `hostAddress`: it
// connects ten times while the flood goes on.
void floodFromTheOtherSideAndConnectTenTimes(PrivateNetworks& networks, std::vector<std::string> options,
                                             const std::string& hostAddress, const std::string& firstSource) {
  const std::string port = std::to_string(networks.port());
  std::vector<std::string> command = {SILENT_FLOOD};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), {hostAddress, port, firstSource, "600", "1000000"});
  PeerProcess flood(networks.there(command), "/usr/bin/nsenter");
  ASSERT_EQ(flood.nextStartingWith("flooding"), "flooding 600");
  PeerProcess client(networks.there({REMOTE_LINK_PEER, "client", port, std::string(token), hostAddress}),
                     "/usr/bin/nsenter");
  connectTenTimes(networks.host(), client);
  const FloodReport report = stopFlood(flood);
  // The flood went on all along: its connections were being let in and displaced.
  EXPECT_GT(report.closed, 600);
}

// 600 addresses of one /64 from another network namespace, where no socket's owner can be
// known: the /64 is one source, and the companion from the next /64 gets in every time.
TEST(RemoteLinkProcesses, AFloodFromOneSlash64InAnotherNetworkKeepsNoCompanionOut) {
  const std::string missing = missingForPrivateNetworks();
  // CI's machine has everything (scripts/install-deps): there a missing piece is a failure.
  if (!missing.empty() && ranByContinuousIntegration()) FAIL() << "private networks need: " << missing;
  if (!missing.empty()) GTEST_SKIP() << "private networks need: " << missing;
  PrivateNetworks networks;
  ASSERT_NE(networks.port(), 0) << "the namespaces were not set up";
  floodFromTheOtherSideAndConnectTenTimes(networks, {}, "fd00:a::1", "fd00:b:0:1::1");
}

// 600 sources, one silent connection each, reopened as soon as the host closes it: the sources
// tie, and silent connections give way among themselves, so the companion's, whose hello is
// arriving, is never the one displaced. From 600 IPv6 /64s, then from 600 IPv4 addresses.
TEST(RemoteLinkProcesses, AFloodFrom600Slash64sInAnotherNetworkKeepsNoCompanionOut) {
  const std::string missing = missingForPrivateNetworks();
  // CI's machine has everything (scripts/install-deps): there a missing piece is a failure.
  if (!missing.empty() && ranByContinuousIntegration()) FAIL() << "private networks need: " << missing;
  if (!missing.empty()) GTEST_SKIP() << "private networks need: " << missing;
  PrivateNetworks networks;
  ASSERT_NE(networks.port(), 0) << "the namespaces were not set up";
  floodFromTheOtherSideAndConnectTenTimes(networks, {"--each-in-its-own-64"}, "fd00:a::1", "fd00:b:0:100::1");
}

TEST(RemoteLinkProcesses, AFloodFrom600IPv4AddressesInAnotherNetworkKeepsNoCompanionOut) {
  const std::string missing = missingForPrivateNetworks();
  // CI's machine has everything (scripts/install-deps): there a missing piece is a failure.
  if (!missing.empty() && ranByContinuousIntegration()) FAIL() << "private networks need: " << missing;
  if (!missing.empty()) GTEST_SKIP() << "private networks need: " << missing;
  PrivateNetworks networks;
  ASSERT_NE(networks.port(), 0) << "the namespaces were not set up";
  floodFromTheOtherSideAndConnectTenTimes(networks, {}, "198.18.0.1", "198.19.1.1");
}

}  // namespace
}  // namespace kivo::transport
