/*
 * Two tables drive recognizeToolInvocation: lists that must come back as a named stage with the
 * values they carry, and near misses that must come back empty. The near misses are also run
 * through runDeveloperToolStandIn, so that the recogniser and the exit status are held to the same
 * answer. A last test checks how the scenario directory is derived from a developer directory.
 */
#include "Platform/devtools/tool_invocation.h"

#include <gtest/gtest.h>

#include "Platform/devtools/developer_tool_stand_in.h"

namespace platform::devtools {
namespace {

using Arguments = std::vector<std::string>;

// Takes the first list by value, so a shared constant such as kPackage stays unchanged while the
// copy grows. Order is kept: the first list, then the rest.
Arguments with(Arguments first, const Arguments& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// One identifier serves the rows and their expected values. In the UI test row it goes in as the
// tail of "platform=iOS Simulator,id=" and must come back alone, without that prefix.
const std::string kUDID = "0287763A-09BC-43B2-8CA4-9C8B5DE4FDEB";
// Recognised as it stands as swift.build, and with --show-bin-path appended as
// swift.binary-location. With -v appended it must be refused, so a matching beginning is not
// enough: the list has to match to its end.
const Arguments kPackage{"build",          "--package-path", ".",
                         "--scratch-path", "DerivedData",    "--disable-automatic-resolution",
                         "--skip-update",  "--jobs",         "1"};
// The shared tail of the two xcresulttool queries. Both rows expect no values, so the result path
// in it is fixed text and is not handed back.
const Arguments kQuery{"--path", "TestResult.xcresult", "--schema-version", "0.4.0", "--compact"};

TEST(ToolInvocation, RecognisesEveryListTheWorkerPasses) {
  // One row: the tool and its arguments go in, the stage name and the values must come out. The
  // values are compared as a list, so their order counts too.
  struct Case {
    const char* tool;
    Arguments arguments;
    const char* stage;
    Arguments values;
  };
  // The expected values hold the parts that vary, not the fixed ones: the swiftc row gives back
  // the SDK and the output path but not DerivedData/ModuleCache. In the catalog rows the action
  // word is left out as well, because the stage name already tells build from test, while the
  // options follow the scheme exactly as given. "My App" stays one value, since arguments are not
  // split at spaces.
  const std::vector<Case> cases{
      {"swift", kPackage, "swift.build", {}},
      {"swift", with(kPackage, {"--show-bin-path"}), "swift.binary-location", {}},
      {"swiftc",
       {"-parse-as-library", "-sdk", "/X/MacOSX.sdk", "-module-cache-path", "DerivedData/ModuleCache", "Source.swift",
        "-o", "/t/Task.app/Contents/MacOS/Task"},
       "macos.build",
       {"/X/MacOSX.sdk", "/t/Task.app/Contents/MacOS/Task"}},
      {"xcrun", {"simctl", "list", "runtimes", "-j"}, "simulator.discover", {}},
      {"xcodebuild",
       with(commonBuildArguments(),
            {"-destination", "generic/platform=iOS Simulator", "-resultBundlePath", "BuildResult.xcresult", "build"}),
       "ios.build",
       {}},
      {"xcrun", {"simctl", "create", "Korvane-X", "dt", "rt"}, "simulator.create", {"Korvane-X", "dt", "rt"}},
      {"xcrun", {"simctl", "boot", kUDID}, "simulator.boot", {kUDID}},
      {"xcrun", {"simctl", "bootstatus", kUDID, "-b"}, "simulator.ready", {kUDID}},
      {"xcrun",
       {"simctl", "install", kUDID, "DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app"},
       "simulator.install",
       {kUDID}},
      {"xcrun",
       {"simctl", "launch", "--terminate-running-process", kUDID, "com.velmora.korvane.task.t1"},
       "simulator.launch",
       {kUDID, "com.velmora.korvane.task.t1"}},
      {"xcodebuild",
       with(commonBuildArguments(),
            {"-destination", "platform=iOS Simulator,id=" + kUDID, "-destination-timeout", "120",
             "-parallel-testing-enabled", "NO", "-resultBundlePath", "TestResult.xcresult", "test"}),
       "ios.ui-tests",
       {kUDID}},
      {"xcrun",
       {"simctl", "io", kUDID, "screenshot", "/t/Simulator-after-tests.png"},
       "simulator.capture",
       {kUDID, "/t/Simulator-after-tests.png"}},
      {"xcrun", with({"xcresulttool", "get", "test-results", "summary"}, kQuery), "ios.test-summary", {}},
      {"xcrun", with({"xcresulttool", "get", "test-results", "tests"}, kQuery), "ios.test-tree", {}},
      {"xcrun",
       {"xcresulttool", "export", "attachments", "--path", "TestResult.xcresult", "--output-path", "AppCaptureExport",
        "--test-id", std::string(kCaptureTestIdentifier), "--schema-version", "0.4.0"},
       "ios.capture-export",
       {}},
      {"xcrun", {"simctl", "shutdown", kUDID}, "simulator.shutdown", {kUDID}},
      {"xcrun", {"simctl", "delete", kUDID}, "simulator.delete", {kUDID}},
      // The forms of the runner host's three Xcode catalog commands.
      {"xcodebuild", {"-project", "App.xcodeproj", "-list"}, "xcode.list_schemes", {"-project", "App.xcodeproj"}},
      {"xcodebuild",
       {"-workspace", "ios/App.xcworkspace", "-list"},
       "xcode.list_schemes",
       {"-workspace", "ios/App.xcworkspace"}},
      {"xcodebuild",
       {"-project", "App.xcodeproj", "-scheme", "App", "build"},
       "xcode.build",
       {"-project", "App.xcodeproj", "App"}},
      {"xcodebuild",
       {"-workspace", "App.xcworkspace", "-scheme", "My App", "build", "-configuration", "Release", "-sdk", "macosx",
        "-skipPackageUpdates", "-derivedDataPath", "DerivedData", "CODE_SIGNING_ALLOWED=NO"},
       "xcode.build",
       {"-workspace", "App.xcworkspace", "My App", "-configuration", "Release", "-sdk", "macosx", "-skipPackageUpdates",
        "-derivedDataPath", "DerivedData", "CODE_SIGNING_ALLOWED=NO"}},
      {"xcodebuild",
       {"-project", "App.xcodeproj", "-scheme", "App", "test", "-only-testing:AppTests/testLogin",
        "-parallel-testing-enabled", "NO", "-destination", "platform=macOS", "-destination-timeout", "60",
        "-resultBundlePath", "R.xcresult"},
       "xcode.test",
       {"-project", "App.xcodeproj", "App", "-only-testing:AppTests/testLogin", "-parallel-testing-enabled", "NO",
        "-destination", "platform=macOS", "-destination-timeout", "60", "-resultBundlePath", "R.xcresult"}},
  };
  for (const Case& c : cases) {
    const auto invocation = recognizeToolInvocation(c.tool, c.arguments);
    // Must be an ASSERT: the lines below dereference the optional. A row that is not recognised
    // therefore ends the test, and the rows after it are not tried.
    ASSERT_TRUE(invocation.has_value()) << c.stage;
    EXPECT_EQ(invocation->name, c.stage);
    EXPECT_EQ(invocation->values, c.values) << c.stage;
  }
}

TEST(ToolInvocation, AnyOtherListIsNotRecognisedAndExits64) {
  // Several rows change one thing in an accepted form: a path extension that does not fit its
  // flag, an absolute path, a path through "..", no action after the scheme, an option outside the
  // closed set, -only-testing with build, -configuration without its value, or an empty identifier
  // after "id=".
  const std::vector<std::pair<const char*, Arguments>> others{
      {"swift", with(kPackage, {"-v"})},
      {"swift", {"run"}},
      {"swiftc",
       {"-parse-as-library", "-sdk", "relative", "-module-cache-path", "DerivedData/ModuleCache", "Source.swift", "-o",
        "/t/Task"}},
      {"xcodebuild", {"-version"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-list", "-json"}},
      {"xcodebuild", {"-project", "App.xcworkspace", "-list"}},
      {"xcodebuild", {"-workspace", "App.xcodeproj", "-list"}},
      {"xcodebuild", {"-project", "/abs/App.xcodeproj", "-list"}},
      {"xcodebuild", {"-project", "../App.xcodeproj", "-list"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-scheme", "App", "archive"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-scheme", "App"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-scheme", "App", "build", "-allowProvisioningUpdates"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-scheme", "App", "build", "-only-testing:AppTests"}},
      {"xcodebuild", {"-project", "App.xcodeproj", "-scheme", "App", "test", "-configuration"}},
      {"xcodebuild", with(commonBuildArguments(),
                          {"-destination", "platform=iOS Simulator,id=", "-destination-timeout", "120",
                           "-parallel-testing-enabled", "NO", "-resultBundlePath", "TestResult.xcresult", "test"})},
      {"xcrun", {}},
      {"xcrun", {"simctl", "list"}},
      {"xcrun", {"simctl", "erase", kUDID}},
      {"xcrun", {"xcresulttool", "get", "test-results", "summary", "--path", "Other.xcresult"}},
      {"swift-frontend", {"-frontend"}},
      {"clang", {}},
  };
  for (const auto& [tool, arguments] : others) {
    EXPECT_FALSE(recognizeToolInvocation(tool, arguments).has_value()) << tool;
    // The working directory does not exist and both descriptors are invalid, so the expected
    // status has to come from the arguments alone, with no project to read and nowhere to write a
    // message.
    StandInRun run;
    run.invokedAs = tool;
    run.arguments = arguments;
    run.workingDirectory = "/nonexistent";
    run.standardOutput = -1;
    run.standardError = -1;
    EXPECT_EQ(runDeveloperToolStandIn(run), kUnrecognisedArguments) << tool;
  }
}

TEST(ToolInvocation, ScenarioLiesBesideTheBundle) {
  // Three components are dropped from the end: Developer, Contents and Xcode.app. What remains is
  // the directory that holds the bundle, /opt/tools.
  EXPECT_EQ(scenarioDirectory("/opt/tools/Xcode.app/Contents/Developer"), "/opt/tools");
}

}  // namespace
}  // namespace platform::devtools
