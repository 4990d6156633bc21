// For end-to-end tests: one session of the host application stand-in. Each session has its own
// home, data, cache and runtime directories and a workspace under a scratch directory, runs the
// signed `korvane` of the built bundle with only that environment, and on destruction stops the
// runner service that a command of the session started, so that no process or socket outlives
// the test.
//
//   KorvaneSession session;
//   auto run = session.run({"--json", "storage", "setup"});
//   EXPECT_EQ(run.exitStatus, 0) << run.standardError;
//   support::json::Value answer = run.json();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/value.h"

namespace korvane::testing {

struct KorvaneRun {
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
  // The standard output parsed as one JSON document (a test failure when it is not one).
  support::json::Value json() const;
};

// Standard streams a run takes from the test instead of pipes of its own (-1: a pipe), and the
// environment it gets instead of the session's.
struct ProgramStreams {
  int standardInput = -1;      // a terminal, say
  int standardOutput = -1;     // /dev/full, say; the run's standardOutput stays empty
  bool keepInputOpen = false;  // the input pipe stays open (and empty) until the program ends
  std::optional<std::vector<std::string>> environment = std::nullopt;
};

class KorvaneSession {
 public:
  KorvaneSession();
  ~KorvaneSession();
  KorvaneSession(const KorvaneSession&) = delete;
  KorvaneSession& operator=(const KorvaneSession&) = delete;

  // Runs korvane with `arguments` and `input` on its standard input; waits for it to end.
  KorvaneRun run(const std::vector<std::string>& arguments, const std::string& input = "") const;
  // The same for another program of the bundle.
  KorvaneRun runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                        const std::string& input = "") const;
  KorvaneRun runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                        const std::string& input, const ProgramStreams& streams) const;

  static std::string bundle();  // the built Korvane.app
  static std::string korvaneExecutable();
  static std::string ostrelExecutable();
  static std::string brannicExecutable();
  static std::string pelloryExecutable();
  static std::string marrowlyExecutable();

  const std::string& root() const { return scratch_.path(); }
  std::string home() const { return root() + "/home"; }
  std::string dataHome() const { return root() + "/data"; }
  std::string runtimeDirectory() const { return root() + "/run"; }
  std::string workspace() const { return root() + "/workspace"; }
  // The operator storage directory the runner programs use in this session: the app group's,
  // since the bundle's programs are entitled and provisioned for it.
  std::string operatorStorage() const {
    return dataHome() + "/korvane/group-containers/group.com.velmora.korvane/OperatorSafety";
  }
  std::vector<std::string> environment() const;

  // Processes running `executable` with this session's runtime directory in their environment.
  std::vector<int> sessionProcesses(const std::string& executable) const;
  // SIGTERM (then SIGKILL after a grace) to the session's runner service; waits until it is gone.
  void stopService() const;

 private:
  platform::fs::testing::ScratchDir scratch_;
};

}  // namespace korvane::testing
