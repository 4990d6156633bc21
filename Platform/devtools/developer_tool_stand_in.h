// A stand-in for the Apple developer tools, which do not exist on Linux: one program that acts
// by the name it runs as (xcodebuild, swift, swiftc, swift-frontend, xcrun, and the programs it
// builds), answers exactly the argument lists the developer-tool worker uses (any other list:
// exit 64) and writes what the worker reads: the simulator runtime list, a fresh device UUID,
// build products, result bundles with their summary, test tree and attachment export, and PNG
// screenshots. A scenario file beside the developer bundle, found through DEVELOPER_DIR
// (<dir>/Xcode.app/Contents/Developer -> <dir>/devtools-scenario.json), or without it through the
// tool's own place in <Developer>/usr/bin, sets per stage the exit status, output, a delay, an
// output flood and the test results; simulator devices live in <dir>/devtools-state/.
//
// As the runner host's catalog xcodebuild (see tool_invocation.h) it reads the project or
// workspace in the working directory (xcode_project.h) instead of building it:
//   -list       "Information about project "N":" with its Targets, Build Configurations and
//               Schemes (a workspace: its Schemes only), as the build tool prints them;
//   build       "Building scheme "S" of project "N" (configuration Debug)" then
//               "** BUILD SUCCEEDED **"; with -derivedDataPath a product file lies in
//               Build/Products/<configuration>[-iphonesimulator]; with -resultBundlePath a bundle;
//   test        "Testing scheme ...", one "Test case 'Class/test()' passed" line per XCTest case
//               of the Swift sources beside the project (or per scenario test), narrowed by
//               -only-testing, "Executed N tests, with M failures" and "** TEST SUCCEEDED **", or
//               "** TEST FAILED **" with exit 65.
// A missing project or workspace ends with exit 66, a scheme it does not share with exit 65, each
// with the build tool's "xcodebuild: error: ..." line on standard error.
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
