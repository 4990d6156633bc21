// A stand-in for the Apple developer tools, which do not exist on Linux: one program that acts
// by the name it runs as (xcodebuild, swift, swiftc, swift-frontend, xcrun, and the programs it
// builds), answers exactly the argument lists the developer-tool worker uses (any other list:
// exit 64) and writes what the worker reads: the simulator runtime list, a fresh device UUID,
// build products, result bundles with their summary, test tree and attachment export, and PNG
// screenshots. A scenario file beside the developer bundle, found through DEVELOPER_DIR
// (<dir>/Xcode.app/Contents/Developer -> <dir>/devtools-scenario.json), sets per stage the exit
// status, output, a delay, an output flood and the test results; simulator devices live in
// <dir>/devtools-state/.
//
// Scenario form (every key optional):
//   {"stages": {"ios.build": {"exitStatus": 65, "stdout": "...", "stderr": "...",
//                             "delayMilliseconds": 0, "floodBytes": 0, "skipEffect": false,
//                             "rename": ["from", "to"]}},  // or a list of pairs; relative to <dir>
//    "tests": [{"identifier": "TaskAppUITests/testLaunch()", "result": "Failed",
//               "failureMessage": "XCTAssertTrue failed", "failureFile": "UITests.swift", "failureLine": 12}],
//    "captureResult": "Passed", "runtimes": {...}, "appLifetimeMilliseconds": 60000}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::devtools {

inline constexpr std::string_view kScenarioFileName = "devtools-scenario.json";
inline constexpr std::string_view kStateDirectoryName = "devtools-state";
inline constexpr int kUnrecognisedArguments = 64;

struct StandInRun {
  std::string invokedAs;       // the program name it runs as (last path component of argv[0])
  std::string executablePath;  // the absolute path of the running program
  std::vector<std::string> arguments;
  std::optional<std::string> developerDirectory;  // DEVELOPER_DIR
  std::string workingDirectory;
  int standardOutput = 1;
  int standardError = 2;
};

// Acts as described above and returns the exit status.
int runDeveloperToolStandIn(const StandInRun& run);

// The directory of the scenario file and the simulator state for a developer directory.
std::string scenarioDirectory(const std::string& developerDirectory);

}  // namespace platform::devtools
