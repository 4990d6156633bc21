// The developer-tool worker end to end on the stand-in tools as the build signed them: the three
// targets' stage sequences, the ownership records' exact bytes, the deadline and lease rules on
// a fake clock, and the output budget. Children are real, supervised processes.
#include "Brannic/workers/apple/native_apple_developer_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brannic/workers/apple/task_project.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

#ifndef KIVO_DEVTOOLS_DIR
#error "KIVO_DEVTOOLS_DIR names the fake developer bundles (Brannic/workers/apple/testdata/CMakeLists.txt)"
#endif

namespace brannic {

using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
namespace host_test = kivo::runner_host::test;

namespace runner_host_apple_text = kivo::runner_host::runner_host_apple_text;
using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner_host::RunnerHostAppleEvidence;
using kivo::runner_host::RunnerHostAppleStage;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostProcessIdentity;

namespace {

namespace stdfs = std::filesystem;
namespace text = native_apple_text;
using Clock = NativeAppleWorkerServices::Clock;

const std::string kRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string kDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
// The digests of this text and of kUITests go into the arguments, so the files on disk must hold
// exactly these bytes for the worker to accept them.
const std::string kSource = "print(\"hello\")\n";
const std::string kUITests = "import XCTest\nfinal class UI: XCTestCase { func testLaunch() {} }\n";
// The last part is a "t" followed by the test plan's identifier in lowercase without dashes:
// 6F9619FF-8B86-D011-B42D-00C04FC964FF becomes t6f9619ff8b86d011b42d00c04fc964ff.
const std::string kBundle = "com.velmora.korvane.task.t6f9619ff8b86d011b42d00c04fc964ff";

// A file that cannot be opened reads as an empty string, which the tests use to show that no
// record was written.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> stageNames(const RunnerHostAppleEvidence& evidence) {
  std::vector<std::string> names;
  for (const RunnerHostAppleStage& stage : evidence.stages) names.push_back(stage.name);
  return names;
}

// Gives each test its own tools, workspace and journals below one scratch directory. The plan and
// lease identifiers are the same in all runs, so several runs within one test share a single
// ownership record.
class NativeAppleDeveloperWorkerTest : public ::testing::Test {
 protected:
  NativeAppleDeveloperWorkerTest() {
    tools_ = scratch_.path() + "/tools";
    workspace_ = scratch_.path() + "/workspace";
    journals_ = scratch_.path() + "/storage/journals";
    stdfs::create_directories(tools_);
    stdfs::create_directories(workspace_ + "/App");
    stdfs::create_directories(workspace_ + "/Tests");
    stdfs::create_directories(journals_);
    // A private copy, because some tests rename the bundle or append to its compiler.
    copyBundle("Xcode.app");
    developer_ = tools_ + "/Xcode.app/Contents/Developer";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before anything reads it.
    std::ofstream(workspace_ + "/App/Main.swift") << kSource;
    std::ofstream(workspace_ + "/Tests/UI.swift") << kUITests;
    auto trust = platform::codesign::TrustSettings::loadFile(KIVO_BUILD_TRUST_ANCHORS);
    EXPECT_TRUE(trust.ok());
    if (trust.ok()) trust_ = trust.value();
    // Taken from the untouched copy and passed as the approved toolchain identity. A later change
    // to the bundle therefore shows up as a mismatch or a failed signature.
    identity_ = RunnerHostAppleToolchain::inspect(developer_, trust_).identity;
  }

  // A delivered Mac app keeps running after the worker returns, so the fixture has to end the ones
  // it collected.
  ~NativeAppleDeveloperWorkerTest() override {
    for (const pid_t app : apps_) {
      ::kill(app, SIGKILL);
      ::waitpid(app, nullptr, 0);
    }
  }

  // Links are copied as links, which keeps the bundle's layout as it was built.
  void copyBundle(const std::string& bundle) const {
    stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/" + bundle, tools_ + "/" + bundle,
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }

  // Replaces the previous scenario in full, so "{}" returns the tools to their plain behaviour.
  void scenario(const std::string& json) const { std::ofstream(tools_ + "/devtools-scenario.json") << json; }

  // The order is what the argument parser expects: target, source path, source digest, developer
  // directory, toolchain identity. That makes 5 words, and "ios" adds runtime, device type, test
  // path and test digest for 9.
  std::vector<std::string> argv(const std::string& target) const {
    std::vector<std::string> words{target, "App/Main.swift", support::hex::sha256Hex(kSource), developer_, identity_};
    if (target == "ios") {
      words.insert(words.end(), {kRuntime, kDeviceType, "Tests/UI.swift", support::hex::sha256Hex(kUITests)});
    }
    return words;
  }

  // A different task name gives a new task root while journals, plan and lease stay the same. That
  // is how a test repeats a task without running into the earlier project directory.
  RunnerHostInvocation invocation(const std::string& target, const std::string& taskName = "task") const {
    RunnerHostCommandDescriptor descriptor = host_test::descriptor("xcode.apple.run.v1", workspace_, argv(target));
    descriptor.environment->taskRoot = scratch_.path() + "/" + taskName;
    descriptor.environment->scratchRoot = scratch_.path() + "/scratch";
    descriptor.outputLimitBytes = outputLimit_;
    stdfs::create_directories(scratch_.path() + "/" + taskName);
    return host_test::invocation(std::move(descriptor), journals_);
  }

  // The callbacks read the fixture's members at call time, so a test can move the clock, alter the
  // lease or set a hook after this returns. The lease is rebuilt on each call, so a changed lease
  // must be set afterwards.
  NativeAppleWorkerServices services(const RunnerHostInvocation& invocation) {
    NativeAppleWorkerServices services;
    services.xcrun = xcrun_.value_or(developer_ + "/usr/bin/xcrun");
    // Stands still unless a test moves it. Real time spent in children does not bring the worker's
    // deadline closer.
    services.now = [this] { return now_; };
    services.inspectToolchain = [this](const std::string& directory) {
      return RunnerHostAppleToolchain::inspect(directory, trust_);
    };
    // Issued to this very process, because the worker compares the lease with its own process
    // identity.
    lease_ = host_test::leaseFor(invocation, *RunnerHostProcessIdentity::of(::getpid()));
    services.readLease = [this](const RunnerHostInvocation&) { return lease_; };
    services.ownIdentity = [] { return RunnerHostProcessIdentity::of(::getpid()); };
    services.runCommand = [this](const CapturedCommand& command) {
      // Runs once the stage has been admitted and just before the child starts, so a clock moved
      // here affects the next stage and not this one.
      if (beforeStage_) beforeStage_(command);
      RunnerHostExecutionResult result = runCapturedCommand(command);
      // Sees the result before runStage() does; a change made here reaches the evidence, the flags
      // and the caller alike.
      if (afterStage_) afterStage_(command, result);
      return result;
    };
    services.workspace = platform::workspace::ApplicationWorkspace::live({"PATH=/usr/bin:/bin"});
    // Only the run loop function is taken from the live services; the empty storage directory and
    // tool path given here are never used.
    services.runMainLoopUntil = liveNativeAppleWorkerServices([] { return std::string(); }, "").runMainLoopUntil;
    return services;
  }

  // Holds copies, since the worker is gone once run() returns.
  struct Outcome {
    RunnerHostExecutionResult result;
    RunnerHostAppleEvidence evidence;
    std::string root;
  };

  Outcome run(const std::string& target, const std::string& taskName = "task") {
    const RunnerHostInvocation task = invocation(target, taskName);
    NativeAppleDeveloperWorker worker(task, task.descriptor, services(task));
    // Braced initializers are evaluated from left to right, so run() has finished before the
    // evidence is copied. Passing the same expressions as function arguments would lose that
    // order.
    Outcome outcome{worker.run(), worker.evidence(), worker.root()};
    if (outcome.evidence.appPID) apps_.push_back(*outcome.evidence.appPID);
    // A released result must carry the worker's evidence unchanged. After a budget refusal stdout
    // is empty and there is nothing to decode.
    if (!outcome.result.stdout.empty()) {
      EXPECT_EQ(support::json::decode<RunnerHostAppleEvidence>(outcome.result.stdout), outcome.evidence);
    }
    return outcome;
  }

  // Spells out the file name instead of asking the worker for it, so a change in the naming rule
  // fails the tests.
  std::string record() const {
    return readText(journals_ +
                    "/apple-resource-6F9619FF-8B86-D011-B42D-00C04FC964FF-"
                    "11111111-2222-4333-8444-555555555555.json");
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string tools_, workspace_, journals_, developer_, identity_;
  platform::codesign::TrustSettings trust_;
  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
  std::int64_t outputLimit_ = 65'536;
  std::optional<kivo::runner::RunnerLeaseRecord> lease_;
  std::function<void(const CapturedCommand&)> beforeStage_;
  std::function<void(const CapturedCommand&, RunnerHostExecutionResult&)> afterStage_;
  std::vector<pid_t> apps_;
  std::optional<std::string> xcrun_;  // the bundle's own unless set
};

// The plain success path: three stages, all observed, and nothing left that would make the effect
// other than none.
TEST_F(NativeAppleDeveloperWorkerTest, SwiftPackageBuildsLocatesAndRunsTheTaskProgram) {
  const Outcome outcome = run("swift");
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.errorMessage.value_or("");
  EXPECT_FALSE(outcome.result.errorCode);
  EXPECT_EQ(outcome.result.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(outcome.result.effect, RunnerCancellationEffect::none);
  EXPECT_EQ(stageNames(outcome.evidence),
            (std::vector<std::string>{"swift.build", "swift.binary-location", "swift.run"}));
  for (const RunnerHostAppleStage& stage : outcome.evidence.stages) {
    EXPECT_EQ(stage.exitCode, 0) << stage.name;
    EXPECT_EQ(stage.cleanup, "observed") << stage.name;
  }
  // The tool printed an absolute path below the task root; the evidence holds it with the root
  // replaced by "<workspace>".
  EXPECT_EQ(outcome.evidence.stages[1].stdout, "<workspace>/DerivedData/debug\n");
  // Numbers count from 00 in stage order, so the third stage writes 02. A stage gets both logs
  // even when one of the streams is empty.
  EXPECT_TRUE(stdfs::exists(outcome.root + "/Diagnostics/00-swift.build.stdout.log"));
  EXPECT_TRUE(stdfs::exists(outcome.root + "/Diagnostics/02-swift.run.stderr.log"));
  EXPECT_EQ(readText(outcome.root + "/Package.swift"), packageManifest());
  EXPECT_EQ(outcome.evidence.version, 1);
}

TEST_F(NativeAppleDeveloperWorkerTest, StageFailuresCarryTheirExitAndDiagnostics) {
  // Three ways to fail: an exit status without diagnostics, a compiler error whose generated file
  // name is mapped back to App/Main.swift, and a stage that succeeds but names a directory outside
  // the task.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"stages":{"swift.run":{"exitStatus":3}}})",
       "Native operation failed (exit 3). Inspect the retained task diagnostics."},
      {R"({"stages":{"swift.build":{"exitStatus":1,"stderr":"Sources/Task/Entry.swift:1:2: error: boom\n"}}})",
       "Native operation failed (exit 1). App/Main.swift:1:2: error: boom"},
      {R"({"stages":{"swift.binary-location":{"stdout":"/tmp\n"}}})", std::string(text::notTaskExecutable)},
  };
  int index = 0;
  for (const auto& [json, message] : cases) {
    scenario(json);
    // Each case gets its own task root, so no case meets the project of the one before.
    const Outcome outcome = run("swift", "task" + std::to_string(index++));
    EXPECT_EQ(outcome.result.errorCode, "apple_operation_failed") << json;
    EXPECT_EQ(outcome.result.errorMessage, message) << json;
    EXPECT_EQ(outcome.result.exitCode, 1);
    EXPECT_EQ(outcome.result.cleanup, RunnerCancellationCleanup::observed);
    // The children ended cleanly, so the failure counts as partial and not as unknown.
    EXPECT_EQ(outcome.result.effect, RunnerCancellationEffect::partial);
  }
}

// Success here means that the app is still alive when the worker returns, which sets this target
// apart from the other two.
TEST_F(NativeAppleDeveloperWorkerTest, MacAppIsLeftRunningAndItsRecordDelivered) {
  const Outcome outcome = run("macos");
  ASSERT_EQ(outcome.result.exitCode, 0) << outcome.result.errorMessage.value_or("");
  ASSERT_TRUE(outcome.evidence.appPID && outcome.evidence.appProcessIdentity);
  const pid_t pid = *outcome.evidence.appPID;
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  // The app has a process group of its own, so a signal sent to the test's group does not reach
  // it.
  EXPECT_NE(::getpgid(pid), ::getpgid(0));
  EXPECT_EQ(stageNames(outcome.evidence), (std::vector<std::string>{"macos.build", "macos.launch-observed"}));
  const RunnerHostAppleStage& observed = outcome.evidence.stages.back();
  EXPECT_EQ(observed.cleanup, "delivered_running_app");
  // The stage text claims only what was observed, a running process with the right bundle, and
  // says that behaviour was not checked.
  EXPECT_EQ(observed.stdout,
            "PID " + std::to_string(pid) + ", bundle " + kBundle + ". UI behavior has not been verified.");
  // The observation is recorded as a stage without being a child command, so it takes number 01
  // but has no log files.
  EXPECT_FALSE(stdfs::exists(outcome.root + "/Diagnostics/01-macos.launch-observed.stdout.log"));
  const RunnerHostProcessIdentity& identity = *outcome.evidence.appProcessIdentity;
  const std::string bundle = outcome.root + "/Task.app";
  std::string escaped;
  // The JSON writer escapes each slash, so "/a" appears in the record as "\/a". The expected path
  // has to be escaped alike for a byte comparison.
  for (const char c : bundle) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  // Keys sorted: app*, generation, leaseID, pid, planID, sourceSHA256, startTime*, state, version.
  EXPECT_EQ(record(), "{\"appBundleIdentifier\":\"" + kBundle + "\",\"appBundlePath\":\"" + escaped +
                          "\",\"generation\":3,\"leaseID\":\"11111111-2222-4333-8444-555555555555\",\"pid\":" +
                          std::to_string(pid) +
                          ",\"planID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"sourceSHA256\":\"" +
                          support::hex::sha256Hex(kSource) +
                          "\",\"startTimeMicroseconds\":" + std::to_string(identity.startTimeMicroseconds) +
                          ",\"startTimeSeconds\":" + std::to_string(identity.startTimeSeconds) +
                          ",\"state\":\"delivered_running_app\",\"version\":1}");

  // The same plan and lease again, in another task root: the record stops it before any launch.
  const Outcome again = run("macos", "second");
  EXPECT_EQ(again.result.errorMessage, text::launchIntentExists);
  // The repeated task is refused before an app exists, so the fixture has nothing more to end.
  EXPECT_FALSE(again.evidence.appPID);
}

// Workspace services that answer as a test says, on another thread (or never).
class ScriptedWorkspace final : public platform::workspace::ApplicationWorkspace {
 public:
  std::function<void(const std::string&, Completion)> answer;
  // Hands the completion to the test's function, which may call it, call it with an error or drop
  // it.
  void openApplication(const std::string& bundlePath, Completion completion) override {
    answer(bundlePath, std::move(completion));
  }
};

// Once a launch has been requested, an answer that cannot be tied to the task's app must not be
// read as "nothing happened". The result is unresolved and the record stays for a later
// reconciliation.
TEST_F(NativeAppleDeveloperWorkerTest, LaunchesThatAreNotObservedLeaveTheIntentRecorded) {
  using platform::workspace::RunningApplication;
  // Joins at once, so the completion has run on another thread before openApplication() returns.
  // This tests the hand-over between threads without depending on timing.
  const auto onThread = [](std::function<void()> body) { std::thread(std::move(body)).join(); };
  struct Case {
    std::string name;
    std::function<void(const std::string&, platform::workspace::ApplicationWorkspace::Completion)> answer;
    std::string message;
  };
  const std::vector<Case> cases{
      {"never answers", [](const std::string&, auto) {}, std::string(text::launchNotObserved)},
      {"an error", [&](const std::string&, auto done) { onThread([done] { done(std::nullopt, "Launch refused."); }); },
       "Launch refused."},
      {"another bundle identifier",
       [&](const std::string& bundle, auto done) {
         // The test's own pid is used because it is certainly alive; only the bundle identifier is
         // wrong, so that alone must cause the rejection.
         onThread([done, bundle] {
           done(RunningApplication{::getpid(), "com.example.other", bundle, std::nullopt}, std::nullopt);
         });
       },
       std::string(text::launchNotObserved)},
      {"an app already ended",
       [&](const std::string& bundle, auto done) {
         onThread([done, bundle] {
           // Identifier and location are right, but the start values 1 and 2 do not belong to the
           // process now holding this pid. That is how an app that ended looks once its pid is in
           // use again.
           done(RunningApplication{::getpid(), kBundle, bundle, platform::process::StartIdentity{::getpid(), 1, 2}},
                std::nullopt);
         });
       },
       std::string(text::launchNotObserved)},
      {"another bundle location",
       [&](const std::string&, auto done) {
         onThread([done] {
           // Here only the location differs: an app with the expected identifier but started from
           // another path is not the one just built.
           done(RunningApplication{::getpid(), kBundle, std::string("/elsewhere/Task.app"), std::nullopt},
                std::nullopt);
         });
       },
       std::string(text::launchNotObserved)},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Plan and lease repeat in each case, so the intent left by the previous one would stop this
    // launch before the workspace is asked.
    stdfs::remove(journals_ +
                  "/apple-resource-6F9619FF-8B86-D011-B42D-00C04FC964FF-"
                  "11111111-2222-4333-8444-555555555555.json");
    // The clock is not reset between cases. That does no harm, because each worker measures its
    // deadline from its own construction.
    const RunnerHostInvocation task = invocation("macos", "task" + std::to_string(index++));
    NativeAppleWorkerServices scripted = services(task);
    auto workspace = std::make_shared<ScriptedWorkspace>();
    workspace->answer = c.answer;
    scripted.workspace = workspace;
    // Each slice of the wait moves the fake clock on, so a launch that never answers meets the deadline.
    const auto serve = scripted.runMainLoopUntil;
    scripted.runMainLoopUntil = [this, serve](Clock::time_point until, const std::function<bool()>& done) {
      serve(until, done);
      now_ += std::chrono::seconds(1);
    };
    NativeAppleDeveloperWorker worker(task, task.descriptor, scripted);
    const RunnerHostExecutionResult result = worker.run();
    EXPECT_EQ(result.errorMessage, c.message) << c.name;
    // Holds for the explicit error too: being told that the launch was refused does not clear the
    // request already on record.
    EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::unresolved) << c.name;
    EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown) << c.name;
    // The record must not move past the request, as that is what a later reconciliation starts
    // from.
    EXPECT_NE(record().find("\"state\":\"launch_requested\""), std::string::npos) << c.name;
    EXPECT_FALSE(worker.evidence().appPID) << c.name;
  }
}

// The full simulator path, from discovery to deletion. The last two of its 15 stages come from the
// teardown in run(), not from the target's own sequence.
TEST_F(NativeAppleDeveloperWorkerTest, SimulatorTaskTestsCapturesAndDeletesItsSimulator) {
  const Outcome outcome = run("ios");
  ASSERT_EQ(outcome.result.exitCode, 0) << outcome.result.errorMessage.value_or("");
  EXPECT_EQ(stageNames(outcome.evidence),
            (std::vector<std::string>{"simulator.discover", "ios.build", "simulator.create", "simulator.boot",
                                      "simulator.ready", "simulator.install", "simulator.launch", "ios.ui-tests",
                                      "simulator.capture", "ios.test-summary", "ios.test-tree", "ios.capture-export",
                                      "ios.app-capture", "simulator.shutdown", "simulator.delete"}));
  ASSERT_TRUE(outcome.evidence.appCapture && outcome.evidence.simulatorUDID);
  const std::string udid = *outcome.evidence.simulatorUDID;
  // Hashes the image again from disk, so the digest in the evidence is checked against the file
  // that was kept.
  EXPECT_EQ(outcome.evidence.appCapture->imageSHA256,
            support::hex::sha256Hex(readText(outcome.root + "/App-capture.png")));
  EXPECT_EQ(outcome.evidence.appCapture->simulatorUDID, udid);
  EXPECT_TRUE(outcome.evidence.simulatorCleanupConfirmed);
  EXPECT_EQ(outcome.evidence.testsPassed, 1);
  EXPECT_EQ(outcome.evidence.testsFailed, 0);
  // Evidence with simulator results carries version 2, while the Swift package run reports version
  // 1.
  EXPECT_EQ(outcome.evidence.version, 2);
  // Index 12 is the thirteenth stage, ios.app-capture, the last one before teardown.
  EXPECT_EQ(outcome.evidence.stages[12].stdout,
            "Captured fresh app launch: " + kBundle + " · SHA256 " + outcome.evidence.appCapture->imageSHA256);
  // One file is rewritten through the simulator's life, so only the final state is left in it,
  // together with the identifier learned at creation.
  EXPECT_EQ(record(), "{\"deviceType\":\"" + kDeviceType +
                          "\",\"generation\":3,\"leaseID\":\"11111111-2222-4333-8444-555555555555\",\"planID\":"
                          "\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"runtime\":\"" +
                          kRuntime + "\",\"sourceSHA256\":\"" + support::hex::sha256Hex(kSource) +
                          "\",\"state\":\"deleted\",\"udid\":\"" + udid + "\",\"version\":1}");
  // Looks at the tools' own state, so the deletion is shown to have taken effect and not merely to
  // have been reported.
  EXPECT_FALSE(stdfs::exists(tools_ + "/devtools-state/" + udid + ".json"));

  // A second run for the same plan and lease creates nothing.
  const Outcome again = run("ios", "second");
  // Even a record that says deleted blocks a second run: the mere presence of the file for this
  // plan and lease is enough.
  EXPECT_EQ(again.result.errorMessage, text::resourceOperationExists);
  EXPECT_FALSE(again.evidence.simulatorUDID);
}

// An installation without its xcrun: the Swift package, built and run by the approved Xcode's
// own tools, still runs; the simulator task stops at its first stage, whose tool cannot start,
// with the start failure as its message and nothing shown to be cleaned up.
TEST_F(NativeAppleDeveloperWorkerTest, WithoutXcrunOnlyTheSimulatorStagesFailToStart) {
  // This path is never created, so starting the tool fails instead of running something else.
  xcrun_ = scratch_.path() + "/no-xcode/usr/bin/xcrun";
  // Runs first to show that the missing tool matters only to stages that use it.
  const Outcome swift = run("swift", "swift-task");
  EXPECT_EQ(swift.result.exitCode, 0) << swift.result.errorMessage.value_or("");

  const Outcome ios = run("ios", "ios-task");
  EXPECT_EQ(ios.result.exitCode, 1);
  EXPECT_EQ(ios.result.errorCode, "apple_operation_failed");
  // Errno 2 is ENOENT. The text comes from the result's own message, which requireSuccess()
  // prefers over diagnostics.
  EXPECT_EQ(ios.result.errorMessage, "posix_spawn failed with errno 2.");
  EXPECT_EQ(ios.result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(ios.result.effect, RunnerCancellationEffect::unknown);
  ASSERT_EQ(stageNames(ios.evidence), std::vector<std::string>{"simulator.discover"});
  // No process ever ran, so there is no exit status; an absent value keeps this apart from a tool
  // that exited with a failure.
  EXPECT_FALSE(ios.evidence.stages[0].exitCode.has_value());
  EXPECT_EQ(ios.evidence.stages[0].cleanup, "unresolved");
  // Without a stored simulator there is no teardown either, which is why discovery is the only
  // stage.
  EXPECT_FALSE(ios.evidence.simulatorUDID);
  EXPECT_FALSE(stdfs::exists(tools_ + "/devtools-state"));
}

// A failed assertion must not cut the sequence short, because summary, test tree and capture are
// what explain the failure.
TEST_F(NativeAppleDeveloperWorkerTest, FailingUITestEndsWithItsFirstFailureAfterEveryReadBack) {
  scenario(R"J({"tests":[{"identifier":"UI/testLaunch()","result":"Failed","failureMessage":"XCTAssertTrue failed",)J"
           R"J("failureFile":"UITests.swift","failureLine":12}]})J");
  const Outcome outcome = run("ios");
  EXPECT_EQ(outcome.result.errorCode, "apple_operation_failed");
  // The failure names UITests.swift, the file inside the generated project; the message gives the
  // approved path Tests/UI.swift with the same line, 12.
  EXPECT_EQ(outcome.result.errorMessage, "UI verification failed. Tests/UI.swift:12: error: XCTAssertTrue failed");
  // The same count as in the passing run, so no stage was skipped.
  EXPECT_EQ(stageNames(outcome.evidence).size(), 15u);
  EXPECT_TRUE(outcome.evidence.simulatorCleanupConfirmed);
  EXPECT_EQ(outcome.evidence.testsFailed, 1);
  EXPECT_NE(record().find("\"state\":\"deleted\""), std::string::npos);
}

// Covers refusals before creation, an unreadable creation answer and failed deletions. The
// record's state shows how far each case got.
TEST_F(NativeAppleDeveloperWorkerTest, SimulatorRefusalsAndUnconfirmedCleanup) {
  struct Case {
    std::string scenario;
    std::string message;
    std::string code;
    RunnerCancellationCleanup cleanup;
    RunnerCancellationEffect effect;
    std::string recordState;  // "" when no record is written
  };
  // Runtime and device type both match what was approved; only the availability flag is false, so
  // that flag must decide.
  const std::string unavailable = R"({"runtimes":{"runtimes":[{"identifier":")" + kRuntime +
                                  R"(","isAvailable":false,"supportedDeviceTypes":[{"identifier":")" + kDeviceType +
                                  R"("}]}]}})";
  // In the third case creation may have happened though no identifier came back, so the record
  // stays at create_requested. In the last one the boot failure and the failed deletion are joined
  // by a space, and the teardown code replaces the first code.
  const std::vector<Case> cases{
      {unavailable, std::string(text::runtimeUnavailable), "apple_operation_failed",
       RunnerCancellationCleanup::observed, RunnerCancellationEffect::partial, ""},
      {R"({"runtimes":{"other":[]}})", std::string(text::runtimeUnavailable), "apple_operation_failed",
       RunnerCancellationCleanup::observed, RunnerCancellationEffect::partial, ""},
      {R"({"stages":{"simulator.create":{"stdout":"not a device\n"}}})", std::string(text::creationUnresolved),
       "apple_operation_failed", RunnerCancellationCleanup::unresolved, RunnerCancellationEffect::unknown,
       "create_requested"},
      {R"({"stages":{"simulator.delete":{"exitStatus":1,"skipEffect":true}}})",
       std::string(text::simulatorCleanupUnresolved), "teardown_unresolved", RunnerCancellationCleanup::unresolved,
       RunnerCancellationEffect::unknown, "created"},
      {R"({"stages":{"simulator.boot":{"exitStatus":2},"simulator.delete":{"exitStatus":1,"skipEffect":true}}})",
       "Native operation failed (exit 2). Inspect the retained task diagnostics. " +
           std::string(text::simulatorCleanupUnresolved),
       "teardown_unresolved", RunnerCancellationCleanup::unresolved, RunnerCancellationEffect::unknown, "created"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A record left by the previous case would refuse this one before the scenario has an effect.
    stdfs::remove(journals_ +
                  "/apple-resource-6F9619FF-8B86-D011-B42D-00C04FC964FF-"
                  "11111111-2222-4333-8444-555555555555.json");
    scenario(c.scenario);
    const Outcome outcome = run("ios", "task" + std::to_string(index++));
    EXPECT_EQ(outcome.result.errorMessage, c.message) << c.scenario;
    EXPECT_EQ(outcome.result.errorCode, c.code) << c.scenario;
    EXPECT_EQ(outcome.result.cleanup, c.cleanup) << c.scenario;
    EXPECT_EQ(outcome.result.effect, c.effect) << c.scenario;
    // These refusals happen before the intent is written, so the file must not exist at all;
    // record() returns an empty string then.
    if (c.recordState.empty()) {
      EXPECT_EQ(record(), "") << c.scenario;
    } else {
      EXPECT_NE(record().find("\"state\":\"" + c.recordState + "\""), std::string::npos) << c.scenario;
    }
  }
}

TEST_F(NativeAppleDeveloperWorkerTest, DeletionConfirmationNeedsAnObservedCleanup) {
  // Exit 0 but hard-stopped: not a confirmation.
  afterStage_ = [](const CapturedCommand& command, RunnerHostExecutionResult& result) {
    // Matches the teardown command alone, whose arguments are simctl, delete and the identifier.
    if (command.arguments.size() == 3 && command.arguments[1] == "delete") {
      result.cleanup = RunnerCancellationCleanup::hardStopped;
    }
  };
  Outcome outcome = run("ios", "hard");
  // Teardown reads the changed result, so an exit status of 0 is overruled by the way the child
  // ended.
  EXPECT_FALSE(outcome.evidence.simulatorCleanupConfirmed);
  EXPECT_EQ(outcome.result.errorCode, "teardown_unresolved");
  EXPECT_EQ(outcome.result.errorMessage, text::simulatorCleanupUnresolved);
  EXPECT_EQ(outcome.result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(outcome.result.effect, RunnerCancellationEffect::unknown);
  // The record moves to deleted only on confirmation, so it still points at a simulator that may
  // exist.
  EXPECT_NE(record().find("\"state\":\"created\""), std::string::npos);

  // Unconfirmed and over the budget: the budget's code, and the effect follows it.
  stdfs::remove(journals_ +
                "/apple-resource-6F9619FF-8B86-D011-B42D-00C04FC964FF-"
                "11111111-2222-4333-8444-555555555555.json");
  // Removed so that the second half depends only on its scenario.
  afterStage_ = nullptr;
  // 100000 bytes exceed the limit of 65536, so the boot stage is truncated while the deletion
  // fails by its exit status.
  scenario(R"({"stages":{"simulator.boot":{"floodBytes":100000},)"
           R"("simulator.delete":{"exitStatus":1,"skipEffect":true}}})");
  outcome = run("ios", "budget");
  EXPECT_EQ(outcome.result.errorCode, "apple_output_limit");
  EXPECT_EQ(outcome.result.errorMessage, text::outputBudget);
  EXPECT_EQ(outcome.result.cleanup, RunnerCancellationCleanup::unresolved);
  // The failed delete was still observed to end, so it raises no unresolved flag. With the code
  // replaced by the budget's, nothing makes the effect unknown, while cleanup stays unresolved
  // because the deletion was not confirmed.
  EXPECT_EQ(outcome.result.effect, RunnerCancellationEffect::partial);
}

TEST_F(NativeAppleDeveloperWorkerTest, AnExistingLogIsLeftAloneAndTheStageStillRuns) {
  beforeStage_ = [](const CapturedCommand& command) {
    // Nine arguments single out the build among the Swift stages. The hook runs after project
    // preparation, so the Diagnostics directory is already there.
    if (command.arguments.size() == 9) {
      std::ofstream(command.descriptor.workingRoot + "/Diagnostics/00-swift.build.stdout.log") << "kept";
    }
  };
  const Outcome outcome = run("swift");
  EXPECT_EQ(outcome.result.exitCode, 0);
  EXPECT_EQ(readText(outcome.root + "/Diagnostics/00-swift.build.stdout.log"), "kept");
  // The two logs are created independently; a taken stdout name does not prevent the stderr log.
  EXPECT_TRUE(stdfs::exists(outcome.root + "/Diagnostics/00-swift.build.stderr.log"));
}

// The toolchain passes its check before the build and is exchanged while the build runs, so only a
// second check afterwards can notice it.
TEST_F(NativeAppleDeveloperWorkerTest, ToolchainSwappedDuringTheBuildIsNotReleased) {
  copyBundle("Xcode-OtherSDK.app");
  scenario(
      R"({"stages":{"swift.build":{"rename":[["Xcode.app","Xcode-Original.app"],["Xcode-OtherSDK.app","Xcode.app"]]}}})");
  const Outcome outcome = run("swift");
  EXPECT_EQ(outcome.result.errorMessage, text::toolchainChangedDuringBuild);
  // The run ends right after the build, so the program built with the exchanged tools is neither
  // located nor started.
  EXPECT_EQ(stageNames(outcome.evidence), std::vector<std::string>{"swift.build"});
}

TEST_F(NativeAppleDeveloperWorkerTest, CompilerEditedAfterSigningFailsTheSealBeforeAnything) {
  // One appended byte is enough to break the signature, although the bundle still has its path and
  // its name.
  std::ofstream(developer_ + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc", std::ios::app) << "x";
  const Outcome outcome = run("swift");
  EXPECT_EQ(outcome.result.errorCode, "apple_operation_failed");
  ASSERT_TRUE(outcome.result.errorMessage);
  // Only the beginning is compared, because the status in parentheses comes from the signature
  // check.
  EXPECT_TRUE(outcome.result.errorMessage->starts_with("Apple toolchain signature validation failed ("))
      << *outcome.result.errorMessage;
  EXPECT_TRUE(outcome.evidence.stages.empty());
  // The inspection precedes project preparation, so not even the task directory is created.
  EXPECT_FALSE(stdfs::exists(outcome.root));
}

TEST_F(NativeAppleDeveloperWorkerTest, DeadlineAndLeaseRulesOnTheFakeClock) {
  // Past the deadline before the second stage: recorded, nothing started, the lease text.
  beforeStage_ = [this](const CapturedCommand& command) {
    // The test descriptor allows 30 seconds; moving on by 31 during the build lets the build
    // finish and puts the next admission past the deadline.
    if (command.arguments.size() == 9) now_ += std::chrono::seconds(31);
  };
  Outcome outcome = run("swift", "late");
  ASSERT_EQ(outcome.evidence.stages.size(), 2u);
  // Compares the whole stage: no exit code, cleanup not needed, empty stdout and the reason as
  // stderr.
  EXPECT_EQ(outcome.evidence.stages[1],
            RunnerHostAppleStage::make("swift.binary-location", std::nullopt, "notNeeded", "",
                                       "Runner host lease or generation identity is invalid."));
  EXPECT_EQ(outcome.result.errorMessage, "Runner host lease or generation identity is invalid.");
  // A refused stage returns before the log step, so its number appears in no file name.
  EXPECT_FALSE(stdfs::exists(outcome.root + "/Diagnostics/01-swift.binary-location.stdout.log"));

  // Less than a millisecond left with a valid lease.
  beforeStage_ = [this](const CapturedCommand& command) {
    // Leaves 500 microseconds. The deadline is still ahead, so the lease is accepted, but that
    // rounds down to 0 milliseconds and the budget check refuses instead.
    if (command.arguments.size() == 9) now_ += std::chrono::milliseconds(30'000) - std::chrono::microseconds(500);
  };
  outcome = run("swift", "tight");
  ASSERT_EQ(outcome.evidence.stages.size(), 2u);
  EXPECT_EQ(outcome.evidence.stages[1].stderr, text::deadlineExpired);
  EXPECT_EQ(outcome.result.errorMessage, text::deadlineExpired);

  // A lease that records a cancellation stops the run before anything.
  beforeStage_ = nullptr;
  const RunnerHostInvocation task = invocation("swift", "cancelled");
  NativeAppleWorkerServices cancelled = services(task);
  // Must follow services(), which sets a new lease. The read callback looks at the member at call
  // time, so the worker sees this change.
  lease_->cancellation.requested = true;
  NativeAppleDeveloperWorker worker(task, task.descriptor, cancelled);
  const RunnerHostExecutionResult result = worker.run();
  EXPECT_EQ(result.errorMessage, "Runner host lease or generation identity is invalid.");
  // The first check in run() refuses, before a stage exists to be recorded.
  EXPECT_TRUE(worker.evidence().stages.empty());
}

TEST_F(NativeAppleDeveloperWorkerTest, DeadlineInsideAStageStopsTheChild) {
  scenario(R"({"stages":{"swift.build":{"delayMilliseconds":5000}}})");
  const RunnerHostInvocation base = invocation("swift", "slow");
  RunnerHostCommandDescriptor descriptor = base.descriptor;
  // The test clock stands still, so the stage receives all 300 milliseconds, and the supervisor
  // stops the 5-second child in real time.
  descriptor.deadlineMilliseconds = 300;
  // The invocation carries its descriptor, so it is built again to keep both in agreement on the
  // shorter deadline.
  const RunnerHostInvocation task = host_test::invocation(descriptor, journals_);
  NativeAppleDeveloperWorker worker(task, task.descriptor, services(task));
  const RunnerHostExecutionResult result = worker.run();
  EXPECT_EQ(result.errorCode, "apple_operation_failed");
  ASSERT_EQ(worker.evidence().stages.size(), 1u);
  // Stopped by SIGTERM at the stage's deadline: a stop leaves the effect unknown.
  EXPECT_EQ(worker.evidence().stages[0].exitCode, 143);
  EXPECT_EQ(result.errorMessage, "Native operation failed (exit 143). Inspect the retained task diagnostics.");
  // Comes from the stage's own result through the sticky flag, although no simulator is involved.
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);
}

TEST_F(NativeAppleDeveloperWorkerTest, OutputBudget) {
  // A flooded stage makes the whole result the budget refusal.
  scenario(R"({"stages":{"swift.build":{"floodBytes":200000}}})");
  Outcome outcome = run("swift", "flood");
  EXPECT_EQ(outcome.result.errorCode, "apple_output_limit");
  EXPECT_EQ(outcome.result.errorMessage, text::outputBudget);
  // Evidence is withheld entirely rather than cut, so a reader never gets half a JSON document.
  EXPECT_TRUE(outcome.result.stdout.empty());
  EXPECT_TRUE(outcome.result.outputTruncated);
  EXPECT_EQ(outcome.result.exitCode, 1);

  // Evidence exactly at the limit is released; one byte less refuses it.
  scenario("{}");
  const Outcome measured = run("swift", "measure");
  ASSERT_EQ(measured.result.exitCode, 0);
  // Measured from a real run instead of written as a number, so the test keeps its meaning when
  // the evidence grows.
  outputLimit_ = static_cast<std::int64_t>(measured.result.stdout.size());
  outcome = run("swift", "exact");
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.errorMessage.value_or("");
  // The task directories have names of different length, yet the sizes agree, as the root does not
  // appear in the evidence.
  EXPECT_EQ(outcome.result.stdout.size(), measured.result.stdout.size());
  outputLimit_ -= 1;
  outcome = run("swift", "over");
  EXPECT_EQ(outcome.result.errorCode, "apple_output_limit");
  EXPECT_TRUE(outcome.result.stdout.empty());
}

// Here the constructor throws, so there is no worker to report anything; runAppleDeveloperTask()
// must turn the exception into a result.
TEST_F(NativeAppleDeveloperWorkerTest, ConstructionRefusals) {
  const RunnerHostInvocation task = invocation("swift");
  RunnerHostCommandDescriptor bare = task.descriptor;
  // Removes the environment from the descriptor alone. The invocation keeps its own, which shows
  // that the worker uses the descriptor it is handed.
  bare.environment.reset();
  const AppleDeveloperWorkerFactory factory = [this](const RunnerHostInvocation& i,
                                                     const RunnerHostCommandDescriptor& d) {
    return std::make_unique<NativeAppleDeveloperWorker>(i, d, services(i));
  };
  RunnerHostExecutionResult result = runAppleDeveloperTask(factory, task, bare);
  EXPECT_EQ(result.errorCode, "apple_admission_rejected");
  EXPECT_EQ(result.errorMessage, text::noEnvironment);
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::notNeeded);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::none);
  // Nothing was started, so the exit code is absent and not 1 as after a failed run.
  EXPECT_FALSE(result.exitCode);
  RunnerHostCommandDescriptor unparsed = task.descriptor;
  // The target alone, without source or toolchain words, which the parser refuses.
  unparsed.argv = {"swift"};
  result = runAppleDeveloperTask(factory, task, unparsed);
  EXPECT_EQ(result.errorCode, "apple_admission_rejected");
  EXPECT_EQ(result.errorMessage, runner_host_apple_text::invalidArguments);
}

TEST_F(NativeAppleDeveloperWorkerTest, ChangedSourceIsRefusedBeforeAnythingIsWritten) {
  // The arguments carry the digest of the text as first written, so the added line makes the file
  // differ from what was approved.
  std::ofstream(workspace_ + "/App/Main.swift", std::ios::app) << "// edited\n";
  const Outcome outcome = run("swift", "edited");
  EXPECT_EQ(outcome.result.errorMessage, text::sourceChanged);
  // Proves the order in run(): the source is compared before the project directory is made.
  EXPECT_FALSE(stdfs::exists(outcome.root));
}

}  // namespace
}  // namespace brannic
