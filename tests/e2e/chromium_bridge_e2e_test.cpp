// Real Chromium, headless as in CI, loads the test extension (testdata/chrome_extension), which
// talks to the built `marrowly` through the host manifest `korvane bridge install-chrome-host`
// wrote into a temporary profile. Chromium and `korvane bridge serve` share the session's data
// and runtime directories. Skipped where Chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

constexpr const char* kChromium = "/usr/bin/chromium";
// Must be the id Chromium gives the extension loaded from the test directory. The manifest admits
// only this id, and the browser refuses to connect any other extension to the host.
constexpr const char* kExtensionId = "pfahmeccmgjkiiaiceofoomfcemajleb";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stops a process group we started: SIGTERM, then SIGKILL after a grace; reaps the leader.
void stopGroup(pid_t leader) {
  ::kill(-leader, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  // A result of 0 means the leader is still running, so the loop ends when it exits or when the 5
  // s are over.
  while (::waitpid(leader, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-leader, SIGKILL);
  // If the loop above has already reaped the leader, this call fails with ECHILD and the loop ends
  // at once. The SIGKILL before it is sent in either case, to reach members of the group that
  // outlived the leader.
  while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {}
}

class ChromiumBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or failed assertion here keeps the test body from running, but TearDown still runs.
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/install-deps installs it)";
    const char* source = std::getenv("KIVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "KIVO_SOURCE_DIR names the source tree (set by ctest)";
    extension_ = std::string(source) + "/tests/e2e/testdata/chrome_extension";
    const KorvaneRun installed =
        session_.run({"bridge", "install-chrome-host", "--extension-id", kExtensionId, "--user-data-dir", profile()});
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
  }

  void TearDown() override {
    // The pid is still -1 when Chromium was never started. Without this check stopGroup would
    // negate it and signal process 1.
    if (chromium_ > 0) stopGroup(chromium_);
    // A host Chromium started may still be waiting for its answer; it belongs to this session.
    for (int pid : session_.sessionProcesses(KorvaneSession::bundle() +
                                             "/Contents/Helpers/Marrowly.app/Contents/MacOS/marrowly")) {
      ::kill(pid, SIGKILL);
    }
  }

  std::string profile() const { return session_.root() + "/chromium-profile"; }
  std::string requestFile() const {
    return session_.dataHome() + "/korvane/group-containers/group.com.velmora.korvane/chrome-host/request.json";
  }

  // The profile must be the one SetUp installed the manifest into, because Chromium looks for host
  // manifests there. The hosts it starts inherit the session's environment, and so use the same
  // directories as the server.
  void startChromium() {
    process::SpawnRequest request;
    request.executable = kChromium;
    request.arguments = {"--headless",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--no-first-run",
                         "--user-data-dir=" + profile(),
                         "--load-extension=" + extension_,
                         "about:blank"};
    request.environment = session_.environment();
    const process::SpawnResult spawned = process::spawnProcess(request);
    ASSERT_TRUE(spawned.ok()) << "chromium could not be started";
    chromium_ = spawned.pid;
  }

  // The extension's report: the request file once it holds {"result": ...}.
  std::string waitForReport(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The file first holds the extension's own message and only later its report, so any content
    // without the prefix means waiting on. After the limit the last content is returned as it is,
    // and the failed comparison shows it.
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string request = readFile(requestFile());
      if (request.rfind("{\"result\":", 0) == 0) return request;
      std::this_thread::sleep_for(100ms);
    }
    return readFile(requestFile());
  }

  // Destroyed only after TearDown, so the session's directories still exist while Chromium is
  // being stopped.
  KorvaneSession session_;
  std::string extension_;
  pid_t chromium_ = -1;
};

TEST_F(ChromiumBridgeTest, TheExtensionsMessageIsEchoedThroughKorvane) {
  auto out = process::makePipe();
  ASSERT_TRUE(out);
  process::SpawnRequest serve;
  serve.executable = KorvaneSession::korvaneExecutable();
  // Two answers are needed: one for the probe, which is echoed, and one for the report, which the
  // extension sends as a second message.
  serve.arguments = {"bridge", "serve", "--browser", "chrome", "--count", "2"};
  serve.environment = session_.environment();
  serve.standardOutput = out->writeEnd.get();
  const process::SpawnResult server = process::spawnProcess(serve);
  ASSERT_TRUE(server.ok());
  // Without this the read to the end of the report below would not finish, because this process
  // would still hold the pipe open for writing.
  out->writeEnd.reset();
  // Chromium starts only after this line, so the server is already listening when the extension
  // sends its first message.
  ASSERT_EQ(process::testing::readLine(out->readEnd.get()), "ready\n");

  startChromium();
  EXPECT_EQ(waitForReport(60s), R"({"result":{"probe":"echo-me"}})");
  const std::string report = process::testing::readToEnd(out->readEnd.get());
  EXPECT_NE(report.find("answered: 2"), std::string::npos) << report;
  int status = 0;
  // The fixture keeps track of Chromium alone, so the test has to reap the server itself.
  while (::waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {}
}

TEST_F(ChromiumBridgeTest, WithNoHostAnsweringTheExtensionGetsTheTimeout) {
  startChromium();
  // The report can be read although nobody answers it, since marrowly writes the request file
  // before it waits. The limit has to cover Chromium's start as well as the first message's
  // timeout.
  EXPECT_EQ(waitForReport(60s), R"({"result":{"ok":false,"error":"response_timeout"}})");
}

}  // namespace
}  // namespace korvane::testing
