// Two peers as real processes over a private rendezvous directory, each driven over its
// standard streams: discovery, invitations, certificate steps, data, named streams, a crash
// of the advertiser, and a relay in between that reads, flips, replays and reflects frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/rendezvous_directory.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/spawn.h"

namespace platform::multipeer {
namespace {

using namespace std::chrono_literals;

// A program driven over its standard streams.
class ChildProcess {
 public:
  ChildProcess(const std::string& executable, std::vector<std::string> arguments,
               std::optional<std::string> rendezvous) {
    auto input = process::makePipe();
    auto output = process::makePipe();
    if (!input || !output) return;
    process::SpawnRequest request;
    request.executable = executable;
    request.arguments = std::move(arguments);
    for (const std::string& entry : process::currentEnvironment()) {
      if (entry.rfind(std::string(rendezvousDirectoryVariable) + "=", 0) == 0) continue;
      request.environment.push_back(entry);
    }
    if (rendezvous) request.environment.push_back(std::string(rendezvousDirectoryVariable) + "=" + *rendezvous);
    request.standardInput = input->readEnd.get();
    request.standardOutput = output->writeEnd.get();
    const auto spawned = process::spawnProcess(request);
    if (!spawned.ok()) return;
    pid_ = spawned.pid;
    input_ = std::move(input->writeEnd);
    output_ = std::move(output->readEnd);
  }
  ~ChildProcess() {
    if (pid_ > 0) kill();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void command(const std::string& line) {
    const std::string text = line + "\n";
    (void)process::writeWithoutSigpipe(input_.get(), text.data(), text.size());
  }

  // Skips lines until one starts with `prefix`; that line, or "" after `limit`.
  std::string next(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto newline = buffered_.find('\n'); newline != std::string::npos; newline = buffered_.find('\n')) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || output_.get() < 0) return "";
      pollfd p{output_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid() const { return pid_; }

  void kill() {
    (void)process::signalProcess(pid_, SIGKILL);
    (void)process::waitExitUntil(pid_, std::chrono::steady_clock::now() + 5s);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  fs::UniqueFd input_;
  fs::UniqueFd output_;
  std::string buffered_;
};

class PeerProcess : public ChildProcess {
 public:
  PeerProcess(const std::string& name, const std::string& rendezvous)
      : PeerProcess(MULTIPEER_PEER, {name}, rendezvous) {}
  // Any program that ends in the peer (a namespace wrapper, say); without a rendezvous
  // directory the peer discovers over DNS-SD.
  PeerProcess(const std::string& executable, std::vector<std::string> arguments, std::optional<std::string> rendezvous)
      : ChildProcess(executable, std::move(arguments), std::move(rendezvous)) {
    archive = next("ready:").substr(6);
  }

  std::string archive;
};

// A rendezvous base of the test's own, closed to everybody else.
class PrivateBase {
 public:
  PrivateBase() {
    ::chmod(scratch_.path().c_str(), 0700);
    for (const char* name : {"one", "two"}) ::mkdir((scratch_ / name).c_str(), 0700);
  }
  std::string operator[](const char* name) const { return scratch_ / name; }

 private:
  fs::testing::ScratchDir scratch_;
};

TEST(MultipeerProcesses, FindInviteConnectExchangeAndLoseACrashedAdvertiser) {
  PrivateBase base;
  PeerProcess host("Host", base["one"]);
  PeerProcess client("Client", base["one"]);
  ASSERT_FALSE(host.archive.empty());
  ASSERT_FALSE(client.archive.empty());

  host.command("advertise kivo kind=mac model=mini");
  client.command("browse kivo");
  // The peer found is the advertiser's own: its archive is equal.
  EXPECT_EQ(client.next("found:"), "found:Host:" + host.archive + ":kind=mac,model=mini");

  // Declined: the inviter ends notConnected.
  client.command("invite 5000 first");
  EXPECT_EQ(client.next("peer:"), "peer:Host:connecting");
  EXPECT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":first");
  host.command("decline");
  EXPECT_EQ(client.next("peer:"), "peer:Host:notConnected");

  // Accepted: both certificate steps, then connected on both sides.
  client.command("invite 5000 second");
  EXPECT_EQ(client.next("peer:"), "peer:Host:connecting");
  EXPECT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":second");
  host.command("accept");
  EXPECT_EQ(host.next("peer:"), "peer:Client:connecting");
  EXPECT_EQ(host.next("certificate:"), "certificate:Client:0");
  EXPECT_EQ(client.next("certificate:"), "certificate:Host:0");
  EXPECT_EQ(host.next("peer:"), "peer:Client:connected");
  EXPECT_EQ(client.next("peer:"), "peer:Host:connected");

  // Data both ways, in order.
  for (const char* text : {"one", "two", "three"}) client.command(std::string("send ") + text);
  host.command("send back");
  EXPECT_EQ(host.next("data:"), "data:Client:one");
  EXPECT_EQ(host.next("data:"), "data:Client:two");
  EXPECT_EQ(host.next("data:"), "data:Client:three");
  EXPECT_EQ(client.next("data:"), "data:Host:back");

  // A named stream of several windows arrives whole and in order.
  client.command("stream video 300000");
  EXPECT_EQ(client.next("streamed:"), "streamed:video:300000");
  EXPECT_EQ(host.next("stream:"), "stream:Client:video:300000:ok");

  // The advertiser crashes: its advertisement is lost and the link ends.
  host.kill();
  // The two come in either order: the link ends at once, the lock is tested periodically.
  std::set<std::string> ends;
  for (int line = 0; line < 10 && ends.size() < 2; ++line) {
    const std::string next = client.next("", 3s);
    if (next.empty()) break;
    if (next == "lost:Host" || next == "peer:Host:notConnected") ends.insert(next);
  }
  EXPECT_EQ(ends, (std::set<std::string>{"lost:Host", "peer:Host:notConnected"}));
}

// The advertisement the peers of `base` find.
std::optional<Advertisement> advertisementIn(const std::string& base) {
  for (int round = 0; round < 100; ++round) {
    ::setenv(rendezvousDirectoryVariable, base.c_str(), 1);
    auto directory = RendezvousDirectory::open("kivo");
    ::unsetenv(rendezvousDirectoryVariable);
    if (!directory.ok()) return std::nullopt;
    auto found = directory->scan();
    if (!found.empty()) return found.front().advertisement;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The companion's invitation waits for the host's decision while the companion's own user
// opens silent links from twenty loopback addresses, each again as soon as the host closes it:
// one source, whose silent links give way to one another and never to the invitation. The
// host decides once the flood is over, and the companion connects.
TEST(MultipeerProcesses, AnInvitationWaitingForItsDecisionOutlastsAFloodOfSilentLinks) {
  PrivateBase base;
  PeerProcess host("Host", base["one"]);
  PeerProcess client("Client", base["one"]);
  host.command("advertise kivo kind=mac");
  ASSERT_EQ(host.next("advertising:"), "advertising:kivo");
  client.command("browse kivo");
  ASSERT_EQ(client.next("found:"), "found:Host:" + host.archive + ":kind=mac");
  client.command("invite 60000 waiting");
  ASSERT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":waiting");

  const auto advertisement = advertisementIn(base["one"]);
  ASSERT_TRUE(advertisement);
  {
    ChildProcess flood(SILENT_FLOOD, {"127.0.0.1", std::to_string(advertisement->port), "127.0.1.1", "20", "400"},
                       std::nullopt);
    ASSERT_EQ(flood.next("flooding"), "flooding 20");
    // The flood ends by itself once it has opened 400 links; all but those still open at the
    // end (at most twenty) were closed by the host.
    const std::string done = flood.next("done ", 60s);
    long opened = 0, closed = 0;
    ASSERT_EQ(std::sscanf(done.c_str(), "done %ld %ld", &opened, &closed), 2) << done;
    EXPECT_EQ(opened, 400);
    EXPECT_GE(closed, 380);
  }
  host.command("accept");
  EXPECT_EQ(host.next("peer:"), "peer:Client:connecting");
  EXPECT_EQ(client.next("peer:Host:connected"), "peer:Host:connected");
  EXPECT_EQ(host.next("peer:Client:connected"), "peer:Client:connected");
  client.command("send after the flood");
  EXPECT_EQ(host.next("data:"), "data:Client:after the flood");
}

// A peer's settled state: the next "peer:<name>:" line that is not "connecting".
std::string settledState(ChildProcess& peer, const std::string& name, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    std::string line = peer.next("peer:" + name + ":", left);
    if (line != "peer:" + name + ":connecting") return line;
  }
}

// The companion connects ten times: each time it invites, the host accepts, both ends are
// connected, then the companion disconnects and both ends are not.
void inviteTenTimes(PeerProcess& host, PeerProcess& client) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string context = "attempt-" + std::to_string(attempt);
    client.command("invite 5000 " + context);
    ASSERT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":" + context);
    host.command("accept");
    ASSERT_EQ(settledState(client, "Host"), "peer:Host:connected");
    ASSERT_EQ(settledState(host, "Client"), "peer:Client:connected");
    client.command("disconnect");
    ASSERT_EQ(settledState(client, "Host"), "peer:Host:notConnected");
    ASSERT_EQ(settledState(host, "Client"), "peer:Client:notConnected");
  }
}

// "done <opened> <closed>" of a flood told to stop.
std::pair<long, long> stopFlood(ChildProcess& flood) {
  flood.command("stop");
  const std::string done = flood.next("done ", 30s);
  long opened = -1, closed = -1;
  if (std::sscanf(done.c_str(), "done %ld %ld", &opened, &closed) != 2) ADD_FAILURE() << done;
  return {opened, closed};
}

// Another local user (uid 65534) opens silent links from twenty loopback addresses, each socket
// bound to the loopback device as any user may, again as soon as the host closes one. The
// kernel finds such a socket only when asked with its device: the advertiser still counts the
// twenty as that user's one source, which displaces only its own links, and a companion
// connects ten times out of ten.
TEST(MultipeerProcesses, ACompanionConnectsWhileAnotherUserFloodsFromAddressesBoundToLoopback) {
  if (::geteuid() != 0) GTEST_SKIP() << "the flood runs as another local user, which needs root";
  PrivateBase base;
  PeerProcess host("Host", base["one"]);
  PeerProcess client("Client", base["one"]);
  host.command("advertise kivo kind=mac");
  ASSERT_EQ(host.next("advertising:"), "advertising:kivo");
  client.command("browse kivo");
  ASSERT_EQ(client.next("found:"), "found:Host:" + host.archive + ":kind=mac");
  const auto advertisement = advertisementIn(base["one"]);
  ASSERT_TRUE(advertisement);
  ChildProcess flood(
      SILENT_FLOOD,
      {"--device", "lo", "127.0.0.1", std::to_string(advertisement->port), "127.0.1.1", "20", "1000000", "65534"},
      std::nullopt);
  ASSERT_EQ(flood.next("flooding"), "flooding 20");
  inviteTenTimes(host, client);
  const auto [opened, closed] = stopFlood(flood);
  // The flood went on all along: its links were let in and displaced.
  EXPECT_GT(closed, 20);
  EXPECT_GE(opened, closed);
}

// Forwards one link at a time between a dialer and a target port, reading every byte, and on
// request spoils the next sealed frame the dialer sends.
class Relay {
 public:
  enum class Fault { none, flip, replay, reflect };

  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void arm(Fault fault) { fault_ = fault; }
  std::string seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int dialer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (dialer < 0) continue;
      const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(target_);
      if (::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) pump(dialer, host);
      ::close(host);
      ::close(dialer);
    }
  }
  void record(const char* bytes, std::size_t length) {
    std::lock_guard lock(mutex_);
    seen_.append(bytes, length);
  }
  static bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The dialer's bytes are cut into frames (4-byte length, body) so a fault hits one whole frame.
  void pump(int dialer, int host) {
    std::string pending;
    std::size_t frames = 0;
    while (!stop_) {
      pollfd p[2] = {{dialer, POLLIN, 0}, {host, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      char chunk[65536];
      if (p[1].revents != 0) {
        const ssize_t n = ::recv(host, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        record(chunk, static_cast<std::size_t>(n));
        if (!sendAll(dialer, std::string(chunk, static_cast<std::size_t>(n)))) return;
      }
      if (p[0].revents != 0) {
        const ssize_t n = ::recv(dialer, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        record(chunk, static_cast<std::size_t>(n));
        pending.append(chunk, static_cast<std::size_t>(n));
        while (pending.size() >= 4) {
          const std::size_t length = (std::size_t(std::uint8_t(pending[0])) << 24) |
                                     (std::size_t(std::uint8_t(pending[1])) << 16) |
                                     (std::size_t(std::uint8_t(pending[2])) << 8) | std::uint8_t(pending[3]);
          if (pending.size() < 4 + length) break;
          std::string frame = pending.substr(0, 4 + length);
          pending.erase(0, 4 + length);
          // The first frame is the hello; faults apply to sealed frames only.
          const Fault fault = frames++ > 0 ? fault_.exchange(Fault::none) : Fault::none;
          if (fault == Fault::flip) frame[4 + length / 2] = static_cast<char>(frame[4 + length / 2] ^ 0x20);
          const int to = fault == Fault::reflect ? dialer : host;
          if (!sendAll(to, frame)) return;
          if (fault == Fault::replay && !sendAll(host, frame)) return;
        }
      }
    }
  }

  const std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Fault> fault_{Fault::none};
  std::thread thread_;
  std::mutex mutex_;
  std::string seen_;
};

TEST(MultipeerProcesses, ARelayReadsNoPlaintextAndASpoiledFrameClosesTheLink) {
  PrivateBase base;
  PeerProcess host("Host", base["one"]);
  PeerProcess client("Client", base["two"]);
  host.command("advertise kivo kind=mac");
  ASSERT_EQ(host.next("advertising:"), "advertising:kivo");

  // The client's directory names the relay's port in place of the host's.
  const std::optional<Advertisement> original = advertisementIn(base["one"]);
  ASSERT_TRUE(original);
  Relay relay(original->port);
  ASSERT_NE(relay.port(), 0);
  ::setenv(rendezvousDirectoryVariable, base["two"].c_str(), 1);
  auto directory = RendezvousDirectory::open("kivo");
  ::unsetenv(rendezvousDirectoryVariable);
  ASSERT_TRUE(directory.ok());
  auto published = directory->publish(Advertisement{original->entries, original->peerArchive, relay.port()});
  ASSERT_TRUE(published.ok());

  client.command("browse kivo");
  EXPECT_EQ(client.next("found:"), "found:Host:" + host.archive + ":kind=mac");
  const auto connect = [&] {
    client.command("invite 5000 secret-context");
    EXPECT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":secret-context");
    host.command("accept");
    EXPECT_EQ(client.next("peer:Host:connected"), "peer:Host:connected");
    EXPECT_EQ(host.next("peer:Client:connected"), "peer:Client:connected");
  };
  connect();
  client.command("send KNOWN-PLAINTEXT-FROM-CLIENT");
  host.command("send KNOWN-PLAINTEXT-FROM-HOST");
  EXPECT_EQ(host.next("data:"), "data:Client:KNOWN-PLAINTEXT-FROM-CLIENT");
  EXPECT_EQ(client.next("data:"), "data:Host:KNOWN-PLAINTEXT-FROM-HOST");
  const std::string seen = relay.seen();
  EXPECT_FALSE(seen.empty());
  for (const char* secret : {"KNOWN-PLAINTEXT", "secret-context"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;

  // A flipped byte, a replayed frame and a frame sent back to its sender each end the link.
  for (const Relay::Fault fault : {Relay::Fault::flip, Relay::Fault::replay, Relay::Fault::reflect}) {
    SCOPED_TRACE(static_cast<int>(fault));
    relay.arm(fault);
    client.command("send spoiled");
    EXPECT_EQ(client.next("peer:Host:notConnected"), "peer:Host:notConnected");
    EXPECT_EQ(host.next("peer:Client:notConnected"), "peer:Client:notConnected");
    connect();
  }
}

// CI=true: the run is continuous integration's, where every test's prerequisites are installed.
bool ranByContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// What this run lacks to try DNS-SD between two processes in a network of their own; empty
// when it has everything. No test announces on the machine's own interfaces.
std::string missingForDnsSd() {
  std::string missing;
  const auto lack = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
  if (::geteuid() != 0) lack("root (for network and mount namespaces)");
  for (const char* program :
       {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/bin/nsenter"}) {
    if (::access(program, X_OK) != 0) lack(program);
  }
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 && ::access("/usr/bin/ip", X_OK) != 0) {
    lack("ip");
  }
  if (missing.empty() && std::system("/usr/bin/unshare --net --mount --pid --fork /bin/true >/dev/null 2>&1") != 0) {
    lack("permission to make namespaces");
  }
  return missing;
}

// A host and a companion in fresh network, mount and process namespaces of their own, which
// find each other over DNS-SD through a daemon of their own. The host runs as the last process
// of those namespaces: when it is killed, the daemons go with it. Each end has a runtime
// directory of its own, so a fall back to the rendezvous directory could not connect them.
class DnsSdNetwork {
 public:
  DnsSdNetwork() {
    // A daemon of our own on the namespace's loopback only, announcing nothing of the machine.
    {
      std::ofstream config(scratch_ / "avahi-daemon.conf");
      config << "[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                "[wide-area]\nenable-wide-area=no\n"
                "[publish]\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\n";
      std::ofstream script(scratch_ / "namespace.sh");
      script << "set -e\n"
                "ip link set lo up\n"
                "ip link set lo multicast on\n"
                // A tmpfs over all of /run: the daemons' sockets and pid files, and the
                // folders for them, exist only in the namespace, not on the machine.
                "mount -t tmpfs tmpfs /run\n"
                "mkdir /run/dbus /run/avahi-daemon\n"
                "dbus-daemon --system --fork\n"
                "avahi-daemon --daemonize --no-drop-root --no-chroot --file=\"$1\"\n"
                "i=0\n"
                "until avahi-daemon --check 2>/dev/null || [ $i -ge 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                "export XDG_RUNTIME_DIR=\"$3\"\n"
                "exec \"$2\" Host\n";
    }
    host.emplace("/usr/bin/unshare",
                 std::vector<std::string>{"--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                                          "/bin/sh", scratch_ / "namespace.sh", scratch_ / "avahi-daemon.conf",
                                          MULTIPEER_PEER, scratch_ / "host-runtime"},
                 std::nullopt);
    if (host->archive.empty()) return;
    client.emplace(
        "/usr/bin/nsenter",
        std::vector<std::string>{"--target", std::to_string(host->pid()), "--net", "--mount", "/usr/bin/env",
                                 "XDG_RUNTIME_DIR=" + (scratch_ / "client-runtime"), MULTIPEER_PEER, "Client"},
        std::nullopt);
  }
  ~DnsSdNetwork() {
    if (client) client->kill();
    if (host) host->kill();
  }
  // Both ends started.
  bool started() const { return host && !host->archive.empty() && client && !client->archive.empty(); }

  fs::testing::ScratchDir scratch_;
  std::optional<PeerProcess> host;
  std::optional<PeerProcess> client;
};

TEST(MultipeerProcesses, DnsSdFindsAndConnectsInAPrivateNetwork) {
  const std::string missing = missingForDnsSd();
  // CI's machine has everything (scripts/install-deps): there a missing piece is a failure.
  if (!missing.empty() && ranByContinuousIntegration()) FAIL() << "DNS-SD between processes needs: " << missing;
  if (!missing.empty()) GTEST_SKIP() << "DNS-SD between processes needs: " << missing;

  DnsSdNetwork network;
  ASSERT_TRUE(network.started()) << "the namespace did not start";
  PeerProcess& host = *network.host;
  PeerProcess& client = *network.client;
  host.command("advertise kivo kind=mac");
  EXPECT_EQ(host.next("advertising:"), "advertising:kivo");
  client.command("browse kivo");
  EXPECT_EQ(client.next("found:", 20s), "found:Host:" + host.archive + ":kind=mac");
  client.command("invite 10000 over-dns-sd");
  EXPECT_EQ(host.next("invitation:"), "invitation:Client:" + client.archive + ":over-dns-sd");
  host.command("accept");
  EXPECT_EQ(client.next("peer:Host:connected"), "peer:Host:connected");
  EXPECT_EQ(host.next("peer:Client:connected"), "peer:Client:connected");
  client.command("send hello");
  EXPECT_EQ(host.next("data:"), "data:Client:hello");
}

// The port of the one TCP listener on every IPv4 address in the network namespace of `pid`;
// 0 when there is none.
std::uint16_t listenerPortIn(pid_t pid) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.rfind("00000000:", 0) == 0)
      return static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
  }
  return 0;
}

// The DNS-SD advertiser listens on every address. From a second network namespace over a veth
// pair, 100 IPv4 addresses (198.19.1.1 on) each hold one silent link to it, reopened as soon as
// the advertiser closes it: 100 sources that tie, whose silent links give way among themselves,
// so the companion's link, whose hello is arriving, is never the one displaced. Each side routes
// through the other's address (198.18.0.1 and .2), so each learns one neighbour.
TEST(MultipeerProcesses, ADnsSdAdvertiserLetsACompanionInWhileManySourcesFloodIt) {
  const std::string missing = missingForDnsSd();
  // CI's machine has everything (scripts/install-deps): there a missing piece is a failure.
  if (!missing.empty() && ranByContinuousIntegration()) FAIL() << "DNS-SD between processes needs: " << missing;
  if (!missing.empty()) GTEST_SKIP() << "DNS-SD between processes needs: " << missing;

  ChildProcess other("/usr/bin/unshare", {"--net", "/bin/sh", "-c", "echo ready; read line"}, std::nullopt);
  ASSERT_EQ(other.next("ready"), "ready");
  DnsSdNetwork network;
  ASSERT_TRUE(network.started()) << "the namespace did not start";
  PeerProcess& host = *network.host;
  PeerProcess& client = *network.client;
  const char* const vethScript = R"(set -e
PATH=/usr/sbin:/usr/bin:/sbin:/bin
ip link add va type veth peer name vb netns "$1"
ip link set va up
ip addr add 198.18.0.1/24 dev va
nsenter --target "$1" --net /bin/sh -c '
  set -e
  ip link set lo up
  ip link set vb up
  ip addr add 198.18.0.2/24 dev vb
  i=0
  while [ $i -lt 100 ]; do
    printf "address add 198.19.1.%d/32 dev vb
" $((i + 1))
    i=$((i + 1))
  done | ip -batch -
'
ip route add 198.19.0.0/16 via 198.18.0.2 dev va
echo veth
)";
  ChildProcess veth(
      "/usr/bin/nsenter",
      {"--target", std::to_string(host.pid()), "--net", "/bin/sh", "-c", vethScript, "sh", std::to_string(other.pid())},
      std::nullopt);
  ASSERT_EQ(veth.next("veth"), "veth");

  host.command("advertise kivo kind=mac");
  ASSERT_EQ(host.next("advertising:"), "advertising:kivo");
  const std::uint16_t port = listenerPortIn(host.pid());
  ASSERT_NE(port, 0);
  client.command("browse kivo");
  ASSERT_EQ(client.next("found:", 20s), "found:Host:" + host.archive + ":kind=mac");
  ChildProcess flood("/usr/bin/nsenter",
                     {"--target", std::to_string(other.pid()), "--net", SILENT_FLOOD, "198.18.0.1",
                      std::to_string(port), "198.19.1.1", "100", "1000000"},
                     std::nullopt);
  ASSERT_EQ(flood.next("flooding"), "flooding 100");
  inviteTenTimes(host, client);
  const auto [opened, closed] = stopFlood(flood);
  EXPECT_GT(closed, 100);
  EXPECT_GE(opened, closed);
}

}  // namespace
}  // namespace platform::multipeer
