// The runner host's Xcode catalog commands driven by `korvane` on a small Swift project: the
// catalog's xcodebuild is the developer-tool stand-in inside the signed fake Xcode bundle, run
// under the catalog's fixed environment in the workspace, and its answer comes back as the
// runner host reports it (output, exit code, the report's exit status).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using support::json::Value;

// A missing member gives a visible marker such as "<stderr missing>". Returning "" would let the
// checks that standard error is empty pass when the report has no such member.
std::string text(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  return value != nullptr && value->asString() != nullptr ? *value->asString() : "<" + std::string(key) + " missing>";
}

// Zero is a meaningful exit code, so absence needs a value of its own: nullopt compares unequal to
// 0 and to every other number.
std::optional<std::int64_t> integer(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  if (value == nullptr || value->asInt64() == nullptr) return std::nullopt;
  return *value->asInt64();
}

// Every test gets a new session with its own copy of the project. launch() turns a catalog command
// into a korvane run, and succeeded() checks the report and hands back the tool's output for
// comparison.
class XcodeCatalogE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("KIVO_SOURCE_DIR");
    // A fatal failure in SetUp keeps the test body from running, so a missing variable is reported
    // once and not as a string of odd build errors.
    ASSERT_NE(source, nullptr) << "KIVO_SOURCE_DIR names the source tree (set by ctest)";
    // Tests work on a copy because builds and test runs write products into the workspace, and the
    // source tree must stay unchanged.
    stdfs::copy(std::string(source) + "/tests/e2e/testdata/xcode_project", session_.workspace(),
                stdfs::copy_options::recursive);
  }
  // A destructor's body runs before the members are destroyed, so session_ can still be queried
  // here. The check therefore covers every test of the fixture, including those whose command
  // fails.
  ~XcodeCatalogE2ETest() override {
    EXPECT_TRUE(session_.sessionProcesses(KorvaneSession::brannicExecutable()).empty())
        << "a runner host outlived its run";
  }

  // One catalog command with its arguments, reported as JSON.
  KorvaneRun launch(const std::string& command, const std::vector<std::string>& arguments) const {
    std::vector<std::string> line{"--json", "runner", "launch", "--workspace", session_.workspace(), "--command",
                                  command};
    // Each argument gets its own "--arg" in front, so {"-list"} becomes "--arg -list" and is
    // passed on as the tool's option. The order is kept.
    for (const std::string& argument : arguments) line.insert(line.end(), {"--arg", argument});
    return session_.run(line);
  }
  // A run the runner host completed with exit code 0: its standard output.
  std::string succeeded(const KorvaneRun& run) const {
    // The program's exit status and the tool's exit code are separate values and both must be 0.
    // These checks do not stop the helper, so the output is returned and compared even after one
    // of them fails.
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    const Value answer = run.json();
    EXPECT_EQ(answer.find("errorCode"), nullptr) << run.standardOutput;
    EXPECT_EQ(integer(answer, "exitCode"), 0) << run.standardOutput;
    // An empty text is required, and a report without the member fails too because of the marker
    // that text() returns.
    EXPECT_EQ(text(answer, "stderr"), "");
    EXPECT_EQ(text(answer, "cleanup"), "observed");
    EXPECT_EQ(text(answer, "leaseState"), "completed");
    return text(answer, "stdout");
  }

  KorvaneSession session_;
};

TEST_F(XcodeCatalogE2ETest, ListSchemesDescribesTheProjectAndTheWorkspace) {
  const KorvaneRun run = launch("xcode.list_schemes", {"-project", "Greeter.xcodeproj", "-list"});
  // The command name is checked apart from succeeded(), which looks only at the outcome.
  EXPECT_EQ(text(run.json(), "command"), "xcode.list_schemes");
  EXPECT_EQ(succeeded(run),
            "Information about project \"Greeter\":\n"
            "    Targets:\n        Greeter\n        GreeterTests\n\n"
            "    Build Configurations:\n        Debug\n        Release\n\n"
            "    If no build configuration is specified and -scheme is not passed then \"Release\" is used.\n\n"
            "    Schemes:\n        Greeter\n");
  // For a workspace the answer has schemes alone, without the targets and build configurations of
  // a project.
  EXPECT_EQ(succeeded(launch("xcode.list_schemes", {"-workspace", "Greeter.xcworkspace", "-list"})),
            "Information about workspace \"Greeter\":\n    Schemes:\n        Greeter\n");
}

TEST_F(XcodeCatalogE2ETest, BuildLaysOutTheProductsOfTheScheme) {
  const KorvaneRun run =
      launch("xcode.build", {"-project", "Greeter.xcodeproj", "-scheme", "Greeter", "build", "-configuration", "Release",
                             "-derivedDataPath", "DerivedData", "-skipPackageUpdates", "CODE_SIGNING_ALLOWED=NO"});
  EXPECT_EQ(succeeded(run),
            "Building scheme \"Greeter\" of project \"Greeter\" (configuration Release)\n** BUILD SUCCEEDED **\n");
  // The path combines two of the arguments: "DerivedData" from -derivedDataPath, resolved against
  // the workspace, and "Release" from -configuration. Success text without a product would fail
  // here.
  EXPECT_TRUE(stdfs::is_regular_file(session_.workspace() + "/DerivedData/Build/Products/Release/Greeter"));
}

TEST_F(XcodeCatalogE2ETest, TestRunsTheTestCasesOfTheSources) {
  // No configuration is passed, so the expected output names Debug, while the build test above
  // asks for Release and sees that.
  KorvaneRun run = launch("xcode.test", {"-workspace", "Greeter.xcworkspace", "-scheme", "Greeter", "test",
                                         "-destination", "platform=macOS", "-resultBundlePath", "Test.xcresult"});
  EXPECT_EQ(succeeded(run),
            "Testing scheme \"Greeter\" of workspace \"Greeter\" (configuration Debug)\n"
            "Test case 'GreeterTests/testGreetsByName()' passed\n"
            "Test case 'GreeterTests/testGreetsTheWorldByDefault()' passed\n"
            "Executed 2 tests, with 0 failures\n** TEST SUCCEEDED **\n");
  // The result bundle is a directory, so the check looks for a file inside it.
  EXPECT_TRUE(stdfs::is_regular_file(session_.workspace() + "/Test.xcresult/Info.plist"));

  // The filter names target, class and method and cuts the run from two tests to one. Its last
  // part has no parentheses, although the output prints the method with them.
  run = launch("xcode.test", {"-project", "Greeter.xcodeproj", "-scheme", "Greeter", "test",
                              "-only-testing:GreeterTests/GreeterTests/testGreetsByName"});
  EXPECT_EQ(succeeded(run),
            "Testing scheme \"Greeter\" of project \"Greeter\" (configuration Debug)\n"
            "Test case 'GreeterTests/testGreetsByName()' passed\n"
            "Executed 1 test, with 0 failures\n** TEST SUCCEEDED **\n");
}

TEST_F(XcodeCatalogE2ETest, TheBuildToolsFailureIsReportedWithItsExitCode) {
  // A scheme the project does not share: the build tool's own failure, in full.
  const KorvaneRun run = launch("xcode.build", {"-project", "Greeter.xcodeproj", "-scheme", "Other", "build"});
  // Two codes are at work: korvane ends with 2 because the run did not succeed, and the build
  // tool's own 65 is carried in the report. The fatal check comes first because the JSON is read
  // next.
  ASSERT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  EXPECT_EQ(integer(answer, "exitCode"), 65) << run.standardOutput;
  // The tool's two streams must stay apart, with the whole message in standard error and nothing
  // in standard output.
  EXPECT_EQ(text(answer, "stdout"), "");
  EXPECT_EQ(text(answer, "stderr"),
            "xcodebuild: error: The project named \"Greeter\" does not contain a scheme named \"Other\". The \"-list\" "
            "option can be used to find the names of the schemes in the project.\n");
  // Cleanup has to be observed after a failed tool as well, just as succeeded() demands for a good
  // one.
  EXPECT_EQ(text(answer, "cleanup"), "observed");
}

TEST_F(XcodeCatalogE2ETest, ArgumentsOutsideTheInvocationPolicyNeverReachTheBuildTool) {
  // The host checks the descriptor as the runner host would, before any lease or process.
  const KorvaneRun run = launch("xcode.build", {"-project", "Greeter.xcodeproj", "-scheme", "Greeter", "build",
                                                "-allowProvisioningUpdates"});
  // The status is 2, as it is for a failed build, so only the message shows that the refusal came
  // before the tool ran. The valid arguments in front leave the last option as the cause.
  EXPECT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  // Only the beginning is fixed; more text may follow the sentence.
  EXPECT_TRUE(run.standardError.starts_with(
      "korvane: the runner host would refuse xcode.build: Runner host arguments are outside the bounded "
      "catalog descriptor."))
      << run.standardError;
}

TEST_F(XcodeCatalogE2ETest, RunnerLaunchHelpSaysWhatTheXcodeCommandsTake) {
  const KorvaneRun help = session_.run({"runner", "launch", "--help"});
  ASSERT_EQ(help.exitStatus, 0);
  // Each line is searched for with its column spacing and line end, so a change to the layout of
  // the help needs a change here.
  for (const char* line :
       {"  xcode.list_schemes    --arg -project --arg P.xcodeproj --arg -list (or -workspace W.xcworkspace)\n",
        "  xcode.test            --arg -project --arg P.xcodeproj --arg -scheme --arg S --arg test [--arg OPTION]...\n",
        "  xcode.apple.run.v1    use --xcode\n"}) {
    EXPECT_NE(help.standardOutput.find(line), std::string::npos) << help.standardOutput;
  }
}

}  // namespace
}  // namespace korvane::testing
