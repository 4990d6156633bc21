#include "HostApp/runner/desktop_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/test_child.h"

namespace korvane {
namespace {

// A shell script stands in for the runner host in desktop mode: it reports ready, echoes each
// request line it is sent, and ends at the end of its input.
TEST(DesktopSession, BootProgressEndsOnceTheGuestIsReadyAndTheRequestsFollow) {
  platform::fs::testing::ScratchDir scratch;
  const std::string host = scratch.path() + "/runner-host";
  std::ofstream(host) << "#!/bin/sh\n"
                         "[ \"$1\" = --kivo-desktop-v1 ] || exit 64\n"
                         "echo '{\"ready\":true}'\n"
                         "while IFS= read -r line; do echo \"{\\\"echo\\\":$line}\"; done\n";
  ASSERT_EQ(::chmod(host.c_str(), 0700), 0);

  DesktopSessionRequest request;
  request.executable = host;
  request.environment = {"PATH=/usr/bin:/bin"};
  request.requests = {R"({"action":"status"})", R"({"action":"start"})"};
  std::vector<bool> shown;  // ready, per call
  request.bootProgress = [&](std::chrono::seconds, bool ready) { shown.push_back(ready); };
  const DesktopSessionRun run = runDesktopSession(request);

  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.requestsSent, 2u);
  EXPECT_EQ(run.lines, (std::vector<std::string>{R"({"ready":true})", R"({"echo":{"action":"status"}})",
                                                 R"({"echo":{"action":"start"}})"}));
  // Any number of "still booting" calls (one a second), then exactly one "ready", last.
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 1);
}

// A stand-in runner host: a shell script that reports ready, then runs `rest`. A script that
// cannot be made executable leaves no executable, which fails the run.
DesktopSessionRequest standIn(const platform::fs::testing::ScratchDir& scratch, const std::string& rest,
                              std::vector<std::string> requests) {
  DesktopSessionRequest request;
  request.executable = scratch.path() + "/runner-host";
  std::ofstream(request.executable) << "#!/bin/sh\necho '{\"ready\":true}'\n" << rest;
  if (::chmod(request.executable.c_str(), 0700) != 0) request.executable.clear();
  request.environment = {"PATH=/usr/bin:/bin"};
  request.requests = std::move(requests);
  return request;
}

// Requests that get no answer follow one another without waiting for anything (the watchdog
// only bounds a session that would wait).
TEST(DesktopSession, UnansweredRequestsFollowOneAnotherAtOnce) {
  platform::fs::testing::ScratchDir scratch;
  DesktopSessionRequest request =
      standIn(scratch, "n=0; while IFS= read -r line; do n=$((n+1)); done; echo $n\n",
              {R"({"action":"click"})", R"({"action":"type"})", R"({"action":"status"})"});
  request.watchdog = std::chrono::seconds(30);
  const DesktopSessionRun run = runDesktopSession(request);
  EXPECT_FALSE(run.watchdogFired);
  EXPECT_EQ(run.requestsSent, 3u);
  EXPECT_EQ(run.lines, (std::vector<std::string>{R"({"ready":true})", "3"}));
}

// After a frame the next request waits for the frame's answer; this program's SIGTERM (sent by the
// stand-in once it has the frame request) closes the runner host's input instead, which ends the
// session with the request still unsent.
TEST(DesktopSession, AFrameHoldsTheNextRequestAndASignalEndsTheSession) {
  const int failedStep = platform::process::testing::runInForkedChild([] {
    platform::fs::testing::ScratchDir scratch;
    const DesktopSessionRun run = runDesktopSession(
        standIn(scratch,
                "IFS= read -r frame; kill -TERM $PPID\n"
                "while IFS= read -r line; do echo \"{\\\"echo\\\":$line}\"; done\n"
                "echo end\n",
                {R"({"action":"frame"})", R"({"action":"status"})"}));
    if (run.signal != SIGTERM) return 2;
    if (!run.exited || run.status != 0) return 3;
    if (run.requestsSent != 1) return 4;
    if (run.lines != std::vector<std::string>{R"({"ready":true})", "end"}) return 5;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
}

}  // namespace
}  // namespace korvane
