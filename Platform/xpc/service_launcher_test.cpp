/*
 * Starts real client and service programs as child processes and judges them from outside, by the
 * clients' exit statuses and the lines the service appends to a log. The fixture prepares trust
 * anchors and a signed client bundle in a scratch directory, and a client started from it passes
 * its own environment on to the service it launches. The later tests call launchService and
 * takeActivatedListener directly on sockets made here. Activation checks run in forked children,
 * where 0 means success and each other exit code tells which step failed.
 */
#include "Platform/xpc/service_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/spawn.h"
#include "Platform/process/start_identity.h"
#include "Platform/process/test_child.h"
#include "Platform/xpc/socket_activation.h"

namespace platform::xpc {
namespace {

using codesign::testing::SigningFixture;

// A file that does not exist gives an empty list, so a test whose service never started needs no
// special case.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ServiceLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    anchors = scratch / "anchors.json";
    SigningFixture::writeFile(anchors, world.trust.encode());
    // Only the path is composed here. The file appears when a service logs its first line, so a
    // missing or empty log means that none got that far.
    logPath = scratch / "service.log";
    runtimeDirectory = scratch / "run";
    // The identifier has to stay com.velmora.korvane: the test service is launched without
    // --requirement, and its default requirement names this identifier.
    std::string bundle =
        SigningFixture::makeBundle(scratch.path(), "Korvane.app", "com.velmora.korvane", XPC_TEST_CLIENT, "korvane");
    codesign::SigningRequest request;
    request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
    ASSERT_TRUE(codesign::signCode(bundle, world.developerIdentity("TEAM123456"), request).ok());
    client = bundle + "/Contents/MacOS/korvane";
  }

  void TearDown() override {
    // The service runs detached from us: stop it by the pid it logged.
    for (const std::string& line : linesOf(logPath)) {
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test. In "start 4711" the number begins at offset 6.
      if (line.rfind("start ", 0) != 0) continue;
      pid_t pid = std::atoi(line.c_str() + 6);
      // atoi gives 0 for text that is no number, and kill with 0 would signal this test's whole
      // process group.
      if (pid > 1) ::kill(pid, SIGTERM);
      // The service is not a child of this process, so waitpid cannot wait for it. The loop polls
      // instead, for at most 500 times 10 ms, about five seconds.
      for (int i = 0; i < 500 && process::startIdentity(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Returns without waiting, so several clients can run at once; the caller collects each pid with
  // exitStatusOf.
  pid_t startClient() {
    process::SpawnRequest request{
        client,
        {"--service", "com.velmora.korvane.sample", "--runtime-dir", runtimeDirectory, "--launch", XPC_TEST_SERVICE},
        {"KORVANE_TRUST_ANCHORS=" + anchors, "XPC_TEST_LOG=" + logPath}};
    // The client's environment is listed explicitly, so the sanitizer options of this run are
    // added by hand to reach the client and, through it, the service.
    if (const char* options = std::getenv("ASAN_OPTIONS"))
      request.environment.push_back(std::string("ASAN_OPTIONS=") + options);
    process::SpawnResult spawned = process::spawnProcess(request);
    EXPECT_TRUE(spawned.ok());
    return spawned.pid;
  }

  // A child ended by a signal gives -1, which no normal exit can produce, so a crash never passes
  // for status 0.
  static int exitStatusOf(pid_t pid) {
    process::WaitResult result = process::waitExit(pid);
    return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  }

  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string anchors, logPath, runtimeDirectory, client;
};

TEST_F(ServiceLauncherTest, ClientsStartingAtOnceStartOneServiceThatServesThemAll) {
  std::vector<pid_t> clients;
  // All four are started before the first is waited for, so that they compete for the start-up
  // lock.
  for (int i = 0; i < 4; ++i) clients.push_back(startClient());
  for (pid_t pid : clients) EXPECT_EQ(exitStatusOf(pid), 0);
  // A later client finds the running service.
  EXPECT_EQ(exitStatusOf(startClient()), 0);

  int starts = 0, pings = 0;
  for (const std::string& line : linesOf(logPath)) {
    starts += line.rfind("start ", 0) == 0 ? 1 : 0;
    pings += line == "call ping:" ? 1 : 0;
  }
  EXPECT_EQ(starts, 1);
  // Four clients at once and one later make five. The service logs a call before it replies, so
  // each line is written by the time its client exits with 0.
  EXPECT_EQ(pings, 5);
}

TEST_F(ServiceLauncherTest, AServiceThatEndedIsStartedAgain) {
  EXPECT_EQ(exitStatusOf(startClient()), 0);
  TearDown();  // stops the first service; its socket file stays behind
  EXPECT_EQ(exitStatusOf(startClient()), 0);
  int starts = 0;
  for (const std::string& line : linesOf(logPath)) starts += line.rfind("start ", 0) == 0 ? 1 : 0;
  // The service appends to its log, so the line of the stopped service is still there and counts
  // beside the new one.
  EXPECT_EQ(starts, 2);
}

TEST_F(ServiceLauncherTest, WithoutALaunchSpecNothingIsStarted) {
  Result<ServiceEndpoint> endpoint = ServiceEndpoint::forService("com.velmora.korvane.sample", runtimeDirectory);
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(connectOrLaunch(*endpoint, nullptr).error(), XPCError::serviceUnavailable);
  EXPECT_TRUE(linesOf(logPath).empty());
}

// An automatically named listening Unix socket, or -1.
int listeningSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr address{};
  address.sa_family = AF_UNIX;  // an address of the family alone binds an automatic name
  if (fd < 0 || ::bind(fd, &address, sizeof(sa_family_t)) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

TEST(ServiceLaunch, TheServiceWritesToTheLogItIsGivenAndReadsNothing) {
  fs::UniqueFd listening(listeningSocket());
  ASSERT_TRUE(listening.valid());
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  fs::UniqueFd readEnd(ends[0]);
  auto writeEnd = std::make_shared<fs::UniqueFd>(ends[1]);
  // PATH is listed because the shell needs it to find cat.
  LaunchSpec spec{
      "/bin/sh", {"-c", "echo out; echo err >&2; cat; echo \"listening: $LISTEN_FDS\""}, {"PATH=/usr/bin:/bin"}, {}};
  int opened = 0;
  spec.openLog = [&] {
    ++opened;
    // Moving the descriptor out leaves writeEnd invalid and makes the launcher its owner. The read
    // below reaches its end only when every copy of the write end is closed.
    return std::move(*writeEnd);
  };
  ASSERT_TRUE(launchService(spec, listening.get()).ok());
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(writeEnd->valid()) << "the launcher kept the log open";
  // Both streams in the log, in order; standard input is empty, so `cat` ends at once.
  EXPECT_EQ(process::testing::readToEnd(readEnd.get()), "out\nerr\nlistening: 1\n");
}

TEST(SocketActivation, AClientSeesTheServiceThatTookTheSocketAsItsPeer) {
  using process::testing::runInForkedChild;
  EXPECT_EQ(runInForkedChild([] {
              const int fd = listeningSocket();
              sockaddr_un address{};
              socklen_t length = sizeof address;
              int ready[2];
              // The kernel chose the name, so it is read back. The returned length is kept for
              // connect, because such a name is delimited by its length and not by a zero byte.
              if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(ready) != 0)
                return 1;
              const pid_t service = ::fork();
              if (service == 0) {
                if (::dup2(fd, 3) != 3) ::_exit(1);
                ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
                ::setenv("LISTEN_FDS", "1", 1);
                auto taken = takeActivatedListener();
                const char done = taken && taken->ok() ? 'y' : 'n';
                // The byte is sent only after takeActivatedListener has listened again, so the
                // client cannot connect while the socket still carries the credentials of the
                // process that first listened.
                if (::write(ready[1], &done, 1) != 1) ::_exit(1);
                ::pause();
                ::_exit(0);
              }
              char done = 0;
              if (service < 0 || ::read(ready[0], &done, 1) != 1 || done != 'y') return 2;
              const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
              ucred peer{};
              socklen_t size = sizeof peer;
              const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                                     ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
              ::kill(service, SIGKILL);
              ::waitpid(service, nullptr, 0);
              if (!connected) return 3;
              // Status 4 means the client still sees another process, such as the one that created
              // the socket, as its peer.
              return peer.pid == service ? 0 : 4;
            }),
            0);
}

// Checks of the passed socket run in forked children: they change the environment and fd 3.
TEST(SocketActivation, TakesExactlyOneListeningSocketMeantForThisProcess) {
  using process::testing::runInForkedChild;
  EXPECT_EQ(runInForkedChild([] {
              ::unsetenv("LISTEN_PID");
              return takeActivatedListener().has_value() ? 1 : 0;
            }),
            0);
  EXPECT_EQ(runInForkedChild([] {
              ::setenv("LISTEN_PID", std::to_string(::getppid()).c_str(), 1);
              ::setenv("LISTEN_FDS", "1", 1);
              return takeActivatedListener().has_value() ? 1 : 0;  // meant for another process
            }),
            0);
  EXPECT_EQ(runInForkedChild([] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              sockaddr address{};
              address.sa_family = AF_UNIX;  // an address of the family alone binds an automatic name
              if (::bind(fd, &address, sizeof(sa_family_t)) != 0 || ::listen(fd, 1) != 0 || ::dup2(fd, 3) != 3)
                return 1;
              ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
              ::setenv("LISTEN_FDS", "1", 1);
              auto taken = takeActivatedListener();
              // The socket is taken in place: the result owns descriptor 3 itself, not a
              // duplicate.
              if (!taken || !taken->ok() || taken->value().get() != 3) return 2;
              if (std::getenv("LISTEN_PID") != nullptr || std::getenv("LISTEN_FDS") != nullptr) return 3;
              return 0;
            }),
            0);
  // A pipe on descriptor 3 passes the check that it is open, then fails the socket options, which
  // cannot be read from a pipe.
  EXPECT_EQ(runInForkedChild([] {
              int pipeEnds[2];
              if (::pipe(pipeEnds) != 0 || ::dup2(pipeEnds[0], 3) != 3) return 1;
              ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
              ::setenv("LISTEN_FDS", "1", 1);
              auto taken = takeActivatedListener();
              return taken && !taken->ok() && taken->error() == XPCError::activationInvalid ? 0 : 2;
            }),
            0);
  // A count of 2 is refused before descriptor 3 is examined, so this case opens no socket.
  EXPECT_EQ(runInForkedChild([] {
              ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
              ::setenv("LISTEN_FDS", "2", 1);
              auto taken = takeActivatedListener();
              return taken && !taken->ok() && taken->error() == XPCError::activationInvalid ? 0 : 2;
            }),
            0);
}

}  // namespace
}  // namespace platform::xpc
