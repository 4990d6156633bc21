#include "Platform/xpc/listener.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/dispatch/queue.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/spawn.h"
#include "Platform/xpc/connection.h"
#include "Platform/xpc/testing/sample_interface.h"

namespace platform::xpc {
namespace {

namespace stdfs = std::filesystem;
using codesign::testing::SigningFixture;

constexpr const char* kTeam = "TEAM123456";
constexpr const char* kHostIdentifier = "com.velmora.korvane";

// The exported object: counts what reaches it; answers the hand-off method later from another
// thread, the way a service hands long calls off, and every other payload method at once.
class RecordingService : public ExportedObject {
 public:
  void handleCall(IncomingCall call, ReplySender reply) override {
    calls++;
    if (call.method == testing::kPing) return reply.send(Reply::boolean(true));
    if (call.method == testing::kProbe) return reply.send(Reply::optionalData(std::nullopt));
    if (call.method == testing::kHandOff) {
      std::thread([payload = std::move(call.payload), reply = std::move(reply)]() mutable {
        reply.send(Reply::dataOrMessage(std::move(payload), std::nullopt));
      }).detach();
      return;
    }
    reply.send(Reply::dataOrMessage(std::move(call.payload), std::nullopt));
  }

  std::atomic<int> calls{0};
};

// Answers the hand-off method from the shared pool of threads, as the runner service answers its
// long calls, and pings at once.
class PooledService : public ExportedObject {
 public:
  void handleCall(IncomingCall call, ReplySender reply) override {
    if (call.method != testing::kHandOff) return reply.send(Reply::boolean(true));
    auto shared = std::make_shared<ReplySender>(std::move(reply));
    dispatch::globalQueue().async([payload = std::move(call.payload), shared]() mutable {
      shared->send(Reply::dataOrMessage(std::move(payload), std::nullopt));
    });
  }
};

// What a service of team kTeam sets for clients of kHostIdentifier holding the shared app group.
constexpr const char* kClientRequirement =
    R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and (identifier "com.velmora.korvane") and )"
    R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")";

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // World-readable so that a client running as another user can reach its bundle.
    ::chmod(scratch.path().c_str(), 0755);
    socketPath = scratch / "s.sock";
    listener = std::make_unique<Listener>(bindSocket(socketPath), world.trust);
    ASSERT_TRUE(listener->setConnectionCodeSigningRequirement(kClientRequirement).ok());
    listener->setDelegate([this](ServiceConnection& connection) {
      connection.setExportedInterface(testing::sampleInterface());
      connection.setExportedObject(service);
      return true;
    });
    listener->setRefusalObserver([this](const PeerDecision& decision) {
      std::lock_guard lock(refusalsMutex);
      refusals.push_back(decision.refusal);
      refusedPeers.push_back({decision.pid, decision.executable, describeRefusal(decision)});
    });
    listener->resume();
  }

  void TearDown() override { listener->invalidate(); }

 public:
  static fs::UniqueFd bindSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    ::chmod(path.c_str(), 0777);
    return fs::UniqueFd(fd);
  }

 protected:
  struct ClientSpec {
    std::string bundleName;
    std::string identifier = kHostIdentifier;
    std::optional<std::string> team = std::string(kTeam);  // nothing: left unsigned
    codesign::Entitlements entitlements = SigningFixture::appGroups({"group.other", "group.com.velmora.korvane"});
  };

  // A copy of the test client inside a bundle, signed as the host application is; its executable path.
  std::string makeClient(const ClientSpec& spec) {
    std::string bundle =
        SigningFixture::makeBundle(scratch.path(), spec.bundleName, spec.identifier, XPC_TEST_CLIENT, "korvane");
    if (spec.team) {
      codesign::SigningRequest request;
      request.entitlements = spec.entitlements;
      codesign::Status signedOk = codesign::signCode(bundle, world.developerIdentity(*spec.team), request);
      EXPECT_TRUE(signedOk.ok()) << (signedOk ? "" : signedOk.failure().describe());
    }
    for (const auto& entry : stdfs::recursive_directory_iterator(bundle)) {
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
    return bundle + "/Contents/MacOS/korvane";
  }

  int runClient(const std::string& executable, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--socket", socketPath};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    process::SpawnResult spawned = process::spawnProcess(process::SpawnRequest{executable, arguments, {}});
    EXPECT_TRUE(spawned.ok());
    lastClientPid = spawned.pid;
    process::WaitResult result = process::waitExit(spawned.pid);
    return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  }

  std::vector<PeerRefusal> takeRefusals() {
    std::lock_guard lock(refusalsMutex);
    refusedPeers.clear();
    return std::exchange(refusals, {});
  }

  // Who was refused, and why in words, as the observer was told.
  struct RefusedPeer {
    pid_t pid = 0;
    std::string executable;
    std::string why;
  };
  std::vector<RefusedPeer> refusedPeersSeen() {
    std::lock_guard lock(refusalsMutex);
    return refusedPeers;
  }

  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string socketPath;
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  std::unique_ptr<Listener> listener;
  std::mutex refusalsMutex;
  std::vector<PeerRefusal> refusals;
  std::vector<RefusedPeer> refusedPeers;
  pid_t lastClientPid = 0;
};

TEST_F(ListenerTest, OnlyTheSignedEntitledHostOfTheTeamIsServed) {
  EXPECT_EQ(runClient(makeClient({"Korvane.app"}), {"--echo"}), 0);
  EXPECT_EQ(service->calls.load(), 2);
  EXPECT_TRUE(takeRefusals().empty());

  struct Case {
    const char* name;
    ClientSpec spec;
  };
  const Case refused[] = {
      {"without the app-group entitlement",
       {"NoGroup.app", kHostIdentifier, std::string(kTeam), SigningFixture::appGroups({"group.other"})}},
      {"no entitlements at all", {"NoEntitlements.app", kHostIdentifier, std::string(kTeam), {}}},
      {"another team", {"OtherTeam.app", kHostIdentifier, std::string("OTHER12345")}},
      {"another identifier", {"OtherId.app", "com.velmora.korvane.evil", std::string(kTeam)}},
      {"unsigned", {"Unsigned.app", kHostIdentifier, std::nullopt}},
  };
  for (const Case& c : refused) {
    const std::string client = makeClient(c.spec);
    EXPECT_EQ(runClient(client), 3) << c.name;
    // The observer learns who it was: the client's pid and the executable it ran.
    const std::vector<RefusedPeer> seen = refusedPeersSeen();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].pid, lastClientPid) << c.name;
    EXPECT_EQ(seen[0].executable, stdfs::canonical(client).string()) << c.name;
    EXPECT_TRUE(seen[0].why.starts_with("its code does not satisfy the client requirement: ")) << seen[0].why;
    EXPECT_EQ(takeRefusals(), std::vector<PeerRefusal>{PeerRefusal::codeRejected}) << c.name;
  }
  EXPECT_EQ(service->calls.load(), 2) << "a refused peer reached the exported object";
}

TEST_F(ListenerTest, ExecutableModifiedAfterSigningIsRefused) {
  std::string client = makeClient({"Korvane.app"});
  EXPECT_EQ(runClient(client), 0);
  {
    // Still a runnable program, but no longer the sealed one.
    std::ofstream append(client, std::ios::app | std::ios::binary);
    append << "tampered";
  }
  EXPECT_EQ(runClient(client), 3);
  EXPECT_EQ(takeRefusals(), std::vector<PeerRefusal>{PeerRefusal::codeRejected});
  EXPECT_EQ(service->calls.load(), 1);
}

TEST_F(ListenerTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  std::string client = makeClient({"Korvane.app"});
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(90);
    const char* argv[] = {client.c_str(), "--socket", socketPath.c_str(), nullptr};
    const char* envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    ::execve(client.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(91);
  }
  process::WaitResult result = process::waitExit(pid);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 3);
  const std::vector<RefusedPeer> seen = refusedPeersSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pid, pid);
  EXPECT_EQ(seen[0].why, "it runs as another user");
  EXPECT_EQ(takeRefusals(), std::vector<PeerRefusal>{PeerRefusal::otherUser});
  EXPECT_EQ(service->calls.load(), 0);
}

TEST_F(ListenerTest, TheUnsignedTestProcessItselfIsClosedBeforeAnyCall) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::unique_ptr<Connection> connection = Connection::adopt(fs::UniqueFd(fd));
  Result<Reply> reply = connection->sendSync(testing::kPing, nullptr);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), XPCError::connectionInvalid);
  EXPECT_FALSE(connection->isValid());
  EXPECT_EQ(service->calls.load(), 0);
  EXPECT_EQ(takeRefusals(), std::vector<PeerRefusal>{PeerRefusal::codeRejected});
}

TEST_F(ListenerTest, ClientsHoldingEverySlotIdleDoNotShutOutANewClient) {
  // Two slots, both taken by one signed client that pings and then holds its connections
  // silently; the idle bound is far longer than the test.
  Listener::Limits limits;
  limits.serving.connections = 2;
  limits.bounds.idleWithoutCall = std::chrono::hours(1);
  listener->invalidate();
  listener = std::make_unique<Listener>(bindSocket(socketPath + ".held"), world.trust);
  socketPath += ".held";
  ASSERT_TRUE(listener->setConnectionCodeSigningRequirement(kClientRequirement).ok());
  listener->setLimits(limits);
  listener->setDelegate([this](ServiceConnection& connection) {
    connection.setExportedInterface(testing::sampleInterface());
    connection.setExportedObject(service);
    return true;
  });
  listener->resume();

  std::string client = makeClient({"Korvane.app"});
  std::string heldFile = scratch / "held";
  process::SpawnResult holder =
      process::spawnProcess(process::SpawnRequest{client, {"--socket", socketPath, "--hold", "1", heldFile}, {}});
  ASSERT_TRUE(holder.ok());
  while (!stdfs::exists(heldFile)) {
    ASSERT_EQ(process::pollExit(holder.pid).state, process::WaitResult::State::running)
        << "the holding client ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(runClient(client), 0);  // answered although both slots were held
  ::kill(holder.pid, SIGKILL);
  (void)process::waitExit(holder.pid);
}

// A listener with small serving budgets and bounds far longer than any test, so that only the
// budgets decide who is served.
class BudgetedListenerTest : public ListenerTest {
 protected:
  static ServeBounds unhurried() {
    ServeBounds bounds;
    bounds.frameCompletion = std::chrono::hours(1);
    bounds.idleWithoutCall = std::chrono::hours(1);
    bounds.replyWrite = std::chrono::hours(1);
    return bounds;
  }

  void restart(const ServeLimits& serving, const ServeBounds& bounds = unhurried(),
               std::shared_ptr<ExportedObject> exported = nullptr) {
    listener->invalidate();
    socketPath += ".budgeted";
    listener = std::make_unique<Listener>(bindSocket(socketPath), world.trust);
    ASSERT_TRUE(listener->setConnectionCodeSigningRequirement(kClientRequirement).ok());
    Listener::Limits limits;
    limits.serving = serving;
    limits.bounds = bounds;
    listener->setLimits(limits);
    if (!exported) exported = service;
    listener->setDelegate([exported](ServiceConnection& connection) {
      connection.setExportedInterface(testing::sampleInterface());
      connection.setExportedObject(exported);
      return true;
    });
    listener->resume();
  }

  // Starts the signed client with `arguments` and waits until it reports its connections set.
  pid_t startAttacker(const std::string& client, std::vector<std::string> arguments, const std::string& readyFile) {
    arguments.insert(arguments.begin(), {"--socket", socketPath});
    process::SpawnResult attacker = process::spawnProcess(process::SpawnRequest{client, arguments, {}});
    EXPECT_TRUE(attacker.ok());
    while (!stdfs::exists(readyFile)) {
      if (process::pollExit(attacker.pid).state != process::WaitResult::State::running) {
        ADD_FAILURE() << "the attacking client ended early";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return attacker.pid;
  }

  // Waits until what the served connections hold satisfies `holds`.
  bool usageReaches(const std::function<bool(const ServeUsage&)>& holds) {
    for (int round = 0; round < 2000; ++round) {
      if (holds(listener->usage())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static void stop(pid_t attacker) {
    ::kill(attacker, SIGKILL);
    (void)process::waitExit(attacker);
  }
};

TEST_F(BudgetedListenerTest, FramesKeptInProgressOnEverySlotDoNotLockOutAnotherClient) {
  // One peer may take every slot; each of its connections holds a frame half sent.
  ServeLimits serving;
  serving.connections = 6;
  serving.connectionsPerPeer = 6;
  serving.framesInProgress = 6;
  serving.framesInProgressPerPeer = 6;
  restart(serving);
  std::string client = makeClient({"Korvane.app"});
  pid_t attacker = startAttacker(client, {"--hold-frames", "6", scratch / "held"}, scratch / "held");
  ASSERT_TRUE(usageReaches([](const ServeUsage& usage) { return usage.framesInProgress == 6; }));
  EXPECT_EQ(runClient(client, {"--echo"}), 0);  // served although every slot held a frame
  EXPECT_GE(listener->usage().closedToMakeRoom, 1u);
  EXPECT_LE(listener->usage().connections, 6u);
  stop(attacker);
}

TEST_F(BudgetedListenerTest, SixConnectionsAnnouncingTheLargestBodyStayWithinTheBufferBudgets) {
  ServeLimits serving;
  serving.bytesBufferedPerPeer = 12u << 20;
  serving.bytesBuffered = 20u << 20;
  restart(serving);
  std::string client = makeClient({"Korvane.app"});
  // Each of six connections announces 80 MiB and sends 6 MiB of it; then a second peer does
  // the same. Each frame is admitted for a whole share, so one of the peer's bodies is read at
  // a time and the others wait for room; the second peer's do not fit the total beside it.
  pid_t first = startAttacker(client, {"--flood", "6", "6", scratch / "first"}, scratch / "first");
  EXPECT_TRUE(usageReaches([](const ServeUsage& usage) {
    return usage.bytesBuffered >= 4u << 20 && usage.waitingForRoom == 5;
  })) << "the peer's frame in progress should be kept, the others wait";
  ServeUsage usage = listener->usage();
  EXPECT_LE(usage.bytesBuffered, serving.bytesBufferedPerPeer);
  pid_t second = startAttacker(client, {"--flood", "6", "6", scratch / "second"}, scratch / "second");
  EXPECT_TRUE(usageReaches([](const ServeUsage& usage) { return usage.waitingForRoom == 11; }));
  usage = listener->usage();
  EXPECT_LE(usage.peakBytesBuffered, serving.bytesBuffered);
  EXPECT_EQ(runClient(client, {"--echo"}), 0);
  stop(first);
  stop(second);
}

TEST_F(BudgetedListenerTest, AClientThatReadsNoReplyHoldsUpNoOneAndIsClosedOnceItsReplyBoundPasses) {
  // Replies are answered from the shared pool; the stalled client's calls outnumber its threads
  // and their replies overflow the socket long before the last is written. The reply bound
  // outlasts the other client's whole run.
  ServeBounds bounds = unhurried();
  bounds.replyWrite = std::chrono::seconds(6);
  restart(ServeLimits{}, bounds, std::make_shared<PooledService>());
  std::string client = makeClient({"Korvane.app"});
  pid_t stalled = startAttacker(client, {"--pipeline", "300", "2600", scratch / "sent"}, scratch / "sent");
  ASSERT_TRUE(usageReaches([](const ServeUsage& usage) { return usage.bytesHeldByCalls > 0; }));

  EXPECT_EQ(runClient(client, {"--echo", "--within", "20"}), 0) << "a pooled call of another client was held up";
  // The stalled client is still there, reading nothing: its reply bound closes its connection
  // and lets go of what its calls held.
  EXPECT_TRUE(usageReaches([](const ServeUsage& usage) {
    return usage.connections == 0 && usage.bytesBuffered == 0 && usage.bytesHeldByCalls == 0;
  }));
  EXPECT_EQ(process::pollExit(stalled).state, process::WaitResult::State::running);
  EXPECT_EQ(runClient(client, {"--echo", "--within", "20"}), 0);
  stop(stalled);
}

TEST_F(BudgetedListenerTest, TwoLargestCallsOfOneClientOnTwoConnectionsBothComplete) {
  // The default shares: two bodies of the payload limit (68 MiB) do not fit one peer's 96 MiB at
  // once, so the second waits for the first instead of one of them being cut off mid-body.
  restart(ServeLimits{});
  std::string client = makeClient({"Korvane.app"});
  EXPECT_EQ(runClient(client, {"--large", "2", "68"}), 0);
  const ServeUsage usage = listener->usage();
  EXPECT_EQ(usage.closedToMakeRoom, 0u);
  EXPECT_LE(usage.peakBytesBuffered, ServeLimits{}.bytesBufferedPerPeer);
  EXPECT_GT(usage.peakBytesBuffered, std::size_t{68} << 20);
}

// A listener that ends when idle, serving the fixture's signed clients on an endpoint's socket.
class IdleListenerTest : public ListenerTest {
 protected:
  void SetUp() override {
    ListenerTest::SetUp();
    listener->invalidate();
    Result<ServiceEndpoint> made = ServiceEndpoint::forService("idle", scratch / "runtime");
    ASSERT_TRUE(made.ok());
    endpoint.emplace(std::move(made.value()));
    Result<fs::UniqueFd> socket = endpoint->bindListening();
    ASSERT_TRUE(socket.ok());
    socketPath = endpoint->directory() + "/idle.sock";
    ::chmod(endpoint->directory().c_str(), 0755);
    listener = std::make_unique<Listener>(std::move(socket.value()), world.trust);
    ASSERT_TRUE(listener->setConnectionCodeSigningRequirement(kClientRequirement).ok());
    listener->setDelegate([this](ServiceConnection& connection) {
      connection.setExportedInterface(testing::sampleInterface());
      connection.setExportedObject(service);
      return true;
    });
    listener->endWhenIdle(std::chrono::milliseconds(300), *endpoint, [this] {
      std::lock_guard lock(endedMutex);
      ended = true;
      endedChanged.notify_all();
    });
  }

  // Whether the listener ended within `wait`.
  bool endsWithin(std::chrono::milliseconds wait) {
    std::unique_lock lock(endedMutex);
    return endedChanged.wait_for(lock, wait, [this] { return ended; });
  }

  std::optional<ServiceEndpoint> endpoint;
  std::mutex endedMutex;
  std::condition_variable endedChanged;
  bool ended = false;
};

TEST_F(IdleListenerTest, EndsOnlyOnceNoPeerIsConnectedAndNoLauncherHoldsTheLock) {
  // A launcher holding the start-up lock keeps the service alive past its idle time.
  {
    fs::Result<fs::AdvisoryLock> startUp =
        fs::lockFile(endpoint->directoryFd(), endpoint->lockName(), fs::LockMode::exclusive, fs::LockWait::block);
    ASSERT_TRUE(startUp.ok());
    listener->resume();
    EXPECT_FALSE(endsWithin(std::chrono::milliseconds(900)));
  }
  EXPECT_TRUE(endsWithin(std::chrono::seconds(10)));
}

TEST_F(IdleListenerTest, AConnectedPeerKeepsTheServiceAliveUntilItLeaves) {
  std::string client = makeClient({"Korvane.app"});
  std::string heldFile = scratch / "held";
  // The start-up lock keeps the service from ending before the holder is in.
  std::optional<fs::AdvisoryLock> startUp;
  {
    fs::Result<fs::AdvisoryLock> taken =
        fs::lockFile(endpoint->directoryFd(), endpoint->lockName(), fs::LockMode::exclusive, fs::LockWait::block);
    ASSERT_TRUE(taken.ok());
    startUp.emplace(std::move(taken.value()));
  }
  listener->resume();
  process::SpawnResult holder =
      process::spawnProcess(process::SpawnRequest{client, {"--socket", socketPath, "--hold", "1", heldFile}, {}});
  ASSERT_TRUE(holder.ok());
  while (!stdfs::exists(heldFile)) {
    ASSERT_EQ(process::pollExit(holder.pid).state, process::WaitResult::State::running)
        << "the holding client ended early";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  startUp.reset();
  EXPECT_FALSE(endsWithin(std::chrono::milliseconds(900)));
  EXPECT_EQ(runClient(client), 0);  // still served after the idle time
  ::kill(holder.pid, SIGKILL);
  (void)process::waitExit(holder.pid);
  EXPECT_TRUE(endsWithin(std::chrono::seconds(10)));
}

TEST(ListenerRequirement, TextThatDoesNotParseLeavesTheListenerAcceptingNothing) {
  fs::testing::ScratchDir scratch;
  SigningFixture world;
  Listener listener(ListenerTest::bindSocket(scratch / "s.sock"), world.trust);
  EXPECT_EQ(listener.setConnectionCodeSigningRequirement("anchor apple generic and").error(),
            codesign::CodeSignError::requirementInvalid);
  std::atomic<int> refused{0};
  std::mutex seenMutex;
  std::optional<PeerDecision> seen;
  listener.setRefusalObserver([&](const PeerDecision& decision) {
    std::lock_guard lock(seenMutex);
    seen = decision;
    refused++;
  });
  listener.setDelegate([](ServiceConnection&) { return true; });
  listener.resume();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = scratch / "s.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(Connection::adopt(fs::UniqueFd(fd))->sendSync(testing::kPing, nullptr).error(),
            XPCError::connectionInvalid);
  EXPECT_EQ(refused.load(), 1);
  std::lock_guard lock(seenMutex);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->refusal, PeerRefusal::noRequirement);
  EXPECT_EQ(seen->pid, ::getpid());  // this test connected
  EXPECT_EQ(describeRefusal(*seen), "the service has no client requirement and admits no client");
}

}  // namespace
}  // namespace platform::xpc
