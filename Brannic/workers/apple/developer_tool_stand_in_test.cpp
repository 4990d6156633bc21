// The checks of the Apple worker against the stand-in developer tools as the build signed them:
// the fake bundle's toolchain identity, and every stand-in output the worker parses, produced
// by the real program for the worker's exact argument lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "Brannic/workers/apple/app_capture.h"
#include "Brannic/workers/apple/compiler_diagnostics.h"
#include "Brannic/workers/apple/xctest_tree.h"
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/value.h"
#include "Support/text/whitespace.h"

#ifndef KIVO_DEVTOOLS_DIR
#error "KIVO_DEVTOOLS_DIR names the fake developer bundles (Brannic/workers/apple/testdata/CMakeLists.txt)"
#endif

namespace brannic {
namespace apple_toolchain_text = kivo::apple_toolchain::apple_toolchain_text;
using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

namespace stdfs = std::filesystem;
using Arguments = std::vector<std::string>;

const std::string kRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string kDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
// Shared by the build and the --show-bin-path query, so both speak of the same scratch directory.
// The relative paths resolve against the working directory set by run().
const Arguments kPackage{"build",          "--package-path", ".",
                         "--scratch-path", "DerivedData",    "--disable-automatic-resolution",
                         "--skip-update",  "--jobs",         "1"};
// Common to the build and test stages. The app path installed in bootAndTest lies under the
// DerivedData directory named here, so the two must change together.
const Arguments kCommon{"-quiet",
                        "-project",
                        "TaskApp.xcodeproj",
                        "-scheme",
                        "TaskApp",
                        "-configuration",
                        "Debug",
                        "-sdk",
                        "iphonesimulator",
                        "-derivedDataPath",
                        "DerivedData",
                        "-jobs",
                        "1",
                        "-disableAutomaticPackageResolution",
                        "-onlyUsePackageVersionsFromResolvedFile",
                        "-skipPackageUpdates",
                        "CODE_SIGNING_ALLOWED=NO"};
// The result bundle is the one written by the test stage of bootAndTest, so queries with these
// arguments must come after it.
const Arguments kQuery{"--path", "TestResult.xcresult", "--schema-version", "0.4.0", "--compact"};

// `first` is taken by value, so the shared constants are not changed by appending to them.
Arguments with(Arguments first, const Arguments& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status stays -1 when the program could not be spawned; otherwise it is the exit code, or 128
// plus the signal number.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A failed load is recorded as a test failure and yields empty settings, so the caller goes on and
// its inspection then throws.
platform::codesign::TrustSettings buildAnchors() {
  auto trust = platform::codesign::TrustSettings::loadFile(KIVO_BUILD_TRUST_ANCHORS);
  EXPECT_TRUE(trust.ok());
  return trust ? trust.value() : platform::codesign::TrustSettings();
}

// A copy of the signed fake bundles, a task directory, and the stand-in run the way the worker
// runs its stages: in the task directory with DEVELOPER_DIR set.
class DeveloperToolStandInTest : public ::testing::Test {
 protected:
  // The bundles are copied because tests rename them and write a scenario beside them. GoogleTest
  // builds a new fixture for each test, so those changes do not carry over.
  DeveloperToolStandInTest() {
    tools_ = scratch_.path() + "/tools";
    root_ = scratch_.path() + "/task/native-apple-v1";
    stdfs::create_directories(tools_);
    stdfs::create_directories(root_);
    for (const char* bundle : {"Xcode.app", "Xcode-NoSimulator.app", "Xcode-OtherSDK.app", "Xcode-EmptyInfo.app"}) {
      // Links are copied as links rather than followed, which keeps the bundle's layout as it was
      // signed.
      stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/" + bundle, tools_ + "/" + bundle,
                  stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    }
    developer_ = tools_ + "/Xcode.app/Contents/Developer";
  }

  // Must be called before the run it should affect. The temporary stream closes at the end of the
  // statement, so the file is complete on return; a second call replaces the first scenario.
  void scenario(const std::string& json) const { std::ofstream(tools_ + "/devtools-scenario.json") << json; }

  // Standard output goes through a pipe and standard error to a file. With just one pipe to drain,
  // the child cannot block on a full stderr pipe while this side is still reading stdout.
  ToolRun run(const std::string& executable, const Arguments& arguments) const {
    ToolRun result;
    auto output = platform::process::makePipe();
    const std::string errPath = scratch_.path() + "/stderr";
    // The same file serves each run, so it is truncated to keep an earlier run's errors out of
    // this result.
    const platform::fs::UniqueFd err(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const platform::fs::UniqueFd cwd(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(output.ok() && err && cwd);
    platform::process::SpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    // DEVELOPER_DIR points at the scratch copy, not at the build's own bundles, and the module
    // cache stays inside the task directory.
    request.environment = {"PATH=/usr/bin:/bin",
                           "LANG=C",
                           "LC_ALL=C",
                           "TMPDIR=/tmp",
                           "DEVELOPER_DIR=" + developer_,
                           "CLANG_MODULE_CACHE_PATH=" + root_ + "/DerivedData/ModuleCache"};
    request.workingDirectory = cwd.get();
    request.standardOutput = output->writeEnd.get();
    request.standardError = err.get();
    const platform::process::SpawnResult spawned = platform::process::spawnProcess(request);
    EXPECT_TRUE(spawned.ok()) << executable;
    if (!spawned.ok()) return result;
    // The parent's copy of the write end must be closed first; while it is open the read below
    // would never see end of file.
    output->writeEnd.reset();
    // Read before waiting: a child that writes more than the pipe holds would block, and waiting
    // for it first would hang both sides.
    result.out = platform::process::testing::readToEnd(output->readEnd.get());
    const platform::process::WaitResult waited = platform::process::waitExit(spawned.pid);
    // A child killed by signal 9 gives 137, so a crash cannot pass for status 0.
    result.status = WIFEXITED(waited.status) ? WEXITSTATUS(waited.status) : 128 + WTERMSIG(waited.status);
    result.err = readText(errPath);
    return result;
  }

  std::string xcrun() const { return developer_ + "/usr/bin/xcrun"; }
  std::string xcodebuild() const { return developer_ + "/usr/bin/xcodebuild"; }
  std::string toolchain(const std::string& tool) const {
    return developer_ + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/" + tool;
  }

  // Uses EXPECT, so a failed stage is reported with its stderr but the test continues with
  // whatever output there was.
  ToolRun ok(const std::string& executable, const Arguments& arguments) const {
    ToolRun result = run(executable, arguments);
    EXPECT_EQ(result.status, 0) << executable << " " << (arguments.empty() ? "" : arguments[0]) << ": " << result.err;
    return result;
  }

  // The iOS stages up to the test run; returns the simulator's UDID.
  std::string bootAndTest(int expectedTestStatus = 0) const {
    // The order matters: the build comes before the install that uses its app, and the device must
    // be created and booted before the app is installed, launched and tested on it.
    ok(xcodebuild(), with(kCommon, {"-destination", "generic/platform=iOS Simulator", "-resultBundlePath",
                                    "BuildResult.xcresult", "build"}));
    std::string udid = ok(xcrun(), {"simctl", "create", "Korvane-TEST", kDeviceType, kRuntime}).out;
    // The printed identifier may end in a newline, which would otherwise become part of later
    // arguments and of the destination string.
    udid = std::string(support::text::trimWhitespaceAndNewlines(udid));
    ok(xcrun(), {"simctl", "boot", udid});
    ok(xcrun(), {"simctl", "bootstatus", udid, "-b"});
    ok(xcrun(), {"simctl", "install", udid, "DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app"});
    ok(xcrun(), {"simctl", "launch", "--terminate-running-process", udid, "com.velmora.korvane.task.t1"});
    // Calls run() and not ok(), because a scenario with a failing case expects a nonzero status
    // here.
    EXPECT_EQ(run(xcodebuild(), with(kCommon, {"-destination", "platform=iOS Simulator,id=" + udid,
                                               "-destination-timeout", "120", "-parallel-testing-enabled", "NO",
                                               "-resultBundlePath", "TestResult.xcresult", "test"}))
                  .status,
              expectedTestStatus);
    return udid;
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string tools_;
  // Serves both as the working directory of each run and as the task root handed to the parsers.
  std::string root_;
  // A path rather than a fixed bundle: renaming another bundle to Xcode.app changes what it leads
  // to.
  std::string developer_;
};

TEST_F(DeveloperToolStandInTest, FakeBundleIdentityIsTheDigestOfItsSevenLines) {
  const platform::codesign::TrustSettings trust = buildAnchors();
  const RunnerHostAppleToolchain inspected = RunnerHostAppleToolchain::inspect(developer_, trust);
  const std::string frontend = support::hex::sha256Hex(readText(toolchain("swift-frontend")));
  EXPECT_EQ(support::hex::sha256Hex(readText(toolchain("swift"))), frontend);  // copies of one program
  // Rebuilds the identity by hand: the developer path and six file digests, joined by newlines
  // with none after the last. The frontend digest fills two lines, which is why the check above
  // requires swift to have the same bytes.
  const std::string lines = developer_ + "\n" +
                            support::hex::sha256Hex(readText(tools_ + "/Xcode.app/Contents/Info.plist")) + "\n" +
                            support::hex::sha256Hex(readText(xcodebuild())) + "\n" + frontend + "\n" + frontend + "\n" +
                            support::hex::sha256Hex(readText(inspected.macOSSDK + "/SDKSettings.plist")) + "\n" +
                            support::hex::sha256Hex(readText(*inspected.iOSSimulatorSDK + "/SDKSettings.plist"));
  EXPECT_EQ(inspected.identity, support::hex::sha256Hex(lines));
  EXPECT_EQ(inspected.version, "16.2");

  // A missing simulator SDK is a valid result with an empty optional, not an error.
  const RunnerHostAppleToolchain noSimulator =
      RunnerHostAppleToolchain::inspect(tools_ + "/Xcode-NoSimulator.app/Contents/Developer", trust);
  EXPECT_FALSE(noSimulator.iOSSimulatorSDK.has_value());
  // Caught by hand so that the message can be compared too; an empty Info.plist is reported with
  // the same text as data over budget.
  try {
    RunnerHostAppleToolchain::inspect(tools_ + "/Xcode-EmptyInfo.app/Contents/Developer", trust);
    ADD_FAILURE() << "an empty Info.plist inspected";
  } catch (const RunnerHostLinuxError& error) {
    EXPECT_EQ(std::string(error.what()), apple_toolchain_text::dataOverBudget);
  }
  // The other SDK settings, swapped into the same place, give another identity.
  stdfs::rename(tools_ + "/Xcode.app", tools_ + "/Xcode-Original.app");
  // The developer path is part of the identity, so the other bundle has to sit at the same path
  // for the difference to come from its contents. The first rename clears the way, as a directory
  // cannot replace a non-empty one.
  stdfs::rename(tools_ + "/Xcode-OtherSDK.app", tools_ + "/Xcode.app");
  EXPECT_NE(RunnerHostAppleToolchain::inspect(developer_, trust).identity, inspected.identity);
  // Anchors named by the environment are never consulted: without the installation's, nothing verifies.
  EXPECT_THROW(RunnerHostAppleToolchain::inspect(developer_, platform::codesign::TrustSettings()),
               RunnerHostLinuxError);
}

TEST_F(DeveloperToolStandInTest, SwiftPackageAndMacAppStages) {
  ok(toolchain("swift"), kPackage);
  // Repeats the build's arguments and adds one flag, so the answer refers to the build just made.
  // It comes back as an absolute path although the scratch path was given as a relative one.
  const ToolRun location = ok(toolchain("swift"), with(kPackage, {"--show-bin-path"}));
  const std::string binary = std::string(support::text::trimWhitespaceAndNewlines(location.out)) + "/Task";
  EXPECT_EQ(binary, root_ + "/DerivedData/debug/Task");
  EXPECT_EQ(ok(binary, {}).status, 0);
  const std::string app = root_ + "/Task.app/Contents/MacOS/Task";
  // The test itself writes no Source.swift and makes no Task.app directory, so the file checked
  // below has to come from the tools.
  ok(toolchain("swiftc"),
     {"-parse-as-library", "-sdk", developer_ + "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk",
      "-module-cache-path", "DerivedData/ModuleCache", "Source.swift", "-o", app});
  EXPECT_TRUE(stdfs::is_regular_file(app));
  // Argument lists other than the expected ones are refused with 64, so a worker that drops a flag
  // fails here instead of passing unnoticed.
  EXPECT_EQ(run(toolchain("swift"), {"build"}).status, 64);
  EXPECT_EQ(run(toolchain("swift-frontend"), {"-frontend", "-c"}).status, 64);
}

TEST_F(DeveloperToolStandInTest, SimulatorStageOutputsPassTheWorkersChecksAsTheyAre) {
  const ToolRun discovered = ok(xcrun(), {"simctl", "list", "runtimes", "-j"});
  const support::json::Value runtimes = support::json::parse(discovered.out);
  const support::json::Value& runtime = runtimes.find("runtimes")->asArray()->front();
  EXPECT_EQ(*runtime.find("identifier")->asString(), kRuntime);
  EXPECT_TRUE(*runtime.find("isAvailable")->asBool());
  EXPECT_EQ(*runtime.find("supportedDeviceTypes")->asArray()->front().find("identifier")->asString(), kDeviceType);

  const std::string udid = bootAndTest();
  // Fatal, since the later stages need a usable identifier; the exact length also shows that no
  // newline is left on it.
  ASSERT_EQ(udid.size(), 36u);
  ok(xcrun(), {"simctl", "io", udid, "screenshot", root_ + "/Simulator-after-tests.png"});
  EXPECT_FALSE(readCapturePNG(root_, "Simulator-after-tests.png").empty());

  // The tree is parsed with the same device identifier and task root that the run used, and with
  // the two approved paths for relabelling.
  const XCTestTreeSummary tree =
      parseXCTestTree(ok(xcrun(), with({"xcresulttool", "get", "test-results", "tests"}, kQuery)).out, udid, root_,
                      "App/Main.swift", "Tests/UI.swift");
  EXPECT_TRUE(tree.captureCasePassed);
  EXPECT_EQ(tree.failed, 0);
  const support::json::Value summary =
      support::json::parse(ok(xcrun(), with({"xcresulttool", "get", "test-results", "summary"}, kQuery)).out);
  // The summary counts the capture case among the passed tests, while tree.passed leaves it out
  // and reports it through captureCasePassed; hence the 1.
  EXPECT_EQ(*summary.find("passedTests")->asInt64(), tree.passed + 1);
  EXPECT_EQ(*summary.find("failedTests")->asInt64(), 0);

  // The relative output path lands under the task directory, where the manifest is read next. The
  // manifest then supplies the name of the image to load.
  ok(xcrun(), {"xcresulttool", "export", "attachments", "--path", "TestResult.xcresult", "--output-path",
               "AppCaptureExport", "--test-id", std::string(kAppCaptureTestIdentifier), "--schema-version", "0.4.0"});
  const std::vector<std::uint8_t> manifest =
      readCaptureFile(root_ + "/AppCaptureExport", "manifest.json", kMaximumCaptureManifestBytes);
  const std::string name =
      parseCaptureManifest(std::string_view(reinterpret_cast<const char*>(manifest.data()), manifest.size()), udid);
  EXPECT_FALSE(readCapturePNG(root_ + "/AppCaptureExport", name).empty());

  ok(xcrun(), {"simctl", "shutdown", udid});
  ok(xcrun(), {"simctl", "delete", udid});
  // run() is used because failure is the expected outcome.
  EXPECT_NE(run(xcrun(), {"simctl", "boot", udid}).status, 0);  // deleted devices are gone
  // Listing runtimes succeeded above, but this other form of list is refused.
  EXPECT_EQ(run(xcrun(), {"simctl", "list", "devices"}).status, 64);
}

TEST_F(DeveloperToolStandInTest, ScenarioFailingUICaseBecomesADiagnosticNamingTheUITests) {
  // Written before bootAndTest so that the test stage sees it. One case fails and one passes,
  // which lets the counts below tell the two apart.
  scenario(R"json({"tests":[{"identifier":"TaskAppUITests/testLaunch()","result":"Failed",)json"
           R"json("failureMessage":"XCTAssertTrue failed","failureFile":"UITests.swift","failureLine":12},)json"
           R"json({"identifier":"TaskAppUITests/testTitle()","result":"Passed"}]})json");
  const std::string udid = bootAndTest(/*expectedTestStatus=*/65);
  const XCTestTreeSummary tree =
      parseXCTestTree(ok(xcrun(), with({"xcresulttool", "get", "test-results", "tests"}, kQuery)).out, udid, root_,
                      "App/Main.swift", "Tests/UI.swift");
  EXPECT_EQ(tree.failed, 1);
  EXPECT_EQ(tree.passed, 1);
  // Joins the scenario's file, line and message, with "UITests.swift" replaced by the approved
  // path, in the same shape as a compiler error without a column.
  EXPECT_EQ(tree.firstFailure, "Tests/UI.swift:12: error: XCTAssertTrue failed");
  const support::json::Value summary =
      support::json::parse(ok(xcrun(), with({"xcresulttool", "get", "test-results", "summary"}, kQuery)).out);
  EXPECT_EQ(*summary.find("failedTests")->asInt64(), 1);
}

TEST_F(DeveloperToolStandInTest, ScenarioSetsStatusOutputAndFlood) {
  // Both stages run the same swift program; the arguments decide which entry applies, so the build
  // can fail while the location query succeeds.
  scenario(R"({"stages":{"swift.build":{"exitStatus":1,"stderr":"Source.swift:3:1: error: boom\n"},)"
           R"("swift.binary-location":{"floodBytes":100000,"stdout":"/elsewhere\n","delayMilliseconds":10}}})");
  const ToolRun build = run(toolchain("swift"), kPackage);
  EXPECT_EQ(build.status, 1);
  // The message is on stderr, so it is found after stdout has yielded nothing.
  EXPECT_EQ(parseCompilerDiagnostics(build.out, build.err, root_, "App/Main.swift", std::nullopt),
            "App/Main.swift:3:1: error: boom");
  const ToolRun location = run(toolchain("swift"), with(kPackage, {"--show-bin-path"}));
  EXPECT_EQ(location.status, 0);
  // The 11 characters of the scenario's text plus the flood make 100,011 bytes, with the text
  // first. This also exercises run() draining a large output before it waits.
  EXPECT_EQ(location.out.size(), std::string("/elsewhere\n").size() + 100000);
  EXPECT_TRUE(location.out.starts_with("/elsewhere\n"));
}

}  // namespace
}  // namespace brannic
