// A desktop session the way the host application runs one: the runner host started in desktop
// mode as a direct child (no lease), the request lines written once it reported {"ready":true}
// (after a `frame`, the next line waits for that frame's answer, at most answerWait), its
// standard input closed after the last line or when this program receives SIGINT or SIGTERM,
// and every output line kept until it exits. A watchdog ends a runner host that outlives it.
//
//   DesktopSessionRun run = runDesktopSession({.executable = brannic, .environment = env,
//                                              .requests = {R"({"action":"frame",...})"}});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct DesktopSessionRequest {
  std::string executable;
  std::vector<std::string> environment;
  bool internet = false;
  std::vector<std::string> requests;  // lines without their "\n"
  std::chrono::milliseconds answerWait{std::chrono::seconds(60)};
  std::chrono::milliseconds watchdog{std::chrono::minutes(15)};  // SIGTERM, then SIGKILL 10 s later
  // Called once a second while the guest boots (ready false), then once when it is ready.
  std::function<void(std::chrono::seconds elapsed, bool ready)> bootProgress;
};

struct DesktopSessionRun {
  pid_t pid = -1;
  std::vector<std::string> lines;  // standard output, line by line, without "\n"
  std::string standardError;       // the first 16 KiB
  std::size_t requestsSent = 0;
  bool ready = false;
  bool exited = false;        // ended by exit (else by a signal)
  int status = 0;             // the exit status, or the signal number
  std::optional<int> signal;  // SIGINT or SIGTERM of ours that ended the requests
  bool watchdogFired = false;
};

// Runs one desktop session to the runner host's end. A CommandError when it cannot be started.
DesktopSessionRun runDesktopSession(const DesktopSessionRequest& request);

}  // namespace korvane
