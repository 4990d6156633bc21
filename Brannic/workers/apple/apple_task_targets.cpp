// The three targets' stage sequences of the developer-tool worker: the Swift package, the macOS
// app opened through the workspace services, and the iOS app tested and captured in a simulator
// the task creates and owns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "Brannic/core/output_redaction.h"
#include "Brannic/workers/apple/app_capture.h"
#include "Brannic/workers/apple/native_apple_developer_worker.h"
#include "Brannic/workers/apple/xctest_tree.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/dispatch/queue.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/unique_fd.h"
#include "Support/hex/sha256_hex.h"
#include "Support/text/whitespace.h"
#include "Support/uuid/uuid.h"

namespace brannic {

using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostAppleCapture;
using kivo::runner_host::RunnerHostAppleStage;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::RunnerHostProcessIdentity;

namespace {

namespace stdfs = std::filesystem;
namespace text = native_apple_text;
using support::json::Value;
using Arguments = std::vector<std::string>;

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// The paths are relative and resolve against the stage's working directory. The same list serves
// the build and the question where its output lies, so both describe one configuration.
const Arguments kPackageBuild{"build",          "--package-path", ".",
                              "--scratch-path", "DerivedData",    "--disable-automatic-resolution",
                              "--skip-update",  "--jobs",         "1"};
// Shared by the iOS build and test stages, so that both use the same configuration and DerivedData
// directory. The install stage's product path depends on the Debug and iphonesimulator values
// here.
const Arguments kCommonBuild{"-quiet",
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
const Arguments kResultQuery{"--path", "TestResult.xcresult", "--schema-version", "0.4.0", "--compact"};

Arguments joined(Arguments first, const Arguments& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string trimmed(const std::string& output) { return std::string(support::text::trimWhitespaceAndNewlines(output)); }

// lstat does not follow links, so even a dangling link at the path counts as present and stops a
// second launch or creation.
bool fileExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The regular-file test is needed because a searchable directory also passes access with X_OK.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first available runtime with the approved identifier must list the approved device type.
bool runtimeOffersDevice(const Value& list, const std::string& runtime, const std::string& deviceType) {
  const Value* runtimes = list.find("runtimes");
  if (!list.asObject() || list.asObject()->empty() || !runtimes || !runtimes->asArray()) return false;
  // The shape of the whole list is checked before any entry is used, so a malformed entry refuses
  // the answer even when it comes after a matching one.
  for (const Value& entry : *runtimes->asArray()) {
    if (!entry.asObject()) return false;
  }
  for (const Value& entry : *runtimes->asArray()) {
    const Value* identifier = entry.find("identifier");
    const Value* available = entry.find("isAvailable");
    if (!identifier || !identifier->asString() || *identifier->asString() != runtime) continue;
    // An unavailable copy of the runtime is passed over, so a later available entry with the same
    // identifier can still decide.
    if (!available || !available->asBool() || !*available->asBool()) continue;
    const Value* devices = entry.find("supportedDeviceTypes");
    if (!devices || !devices->asArray()) return false;
    for (const Value& device : *devices->asArray()) {
      if (!device.asObject()) return false;
    }
    for (const Value& device : *devices->asArray()) {
      const Value* type = device.find("identifier");
      if (type && type->asString() && *type->asString() == deviceType) return true;
    }
    return false;
  }
  return false;
}

// O_EXCL with O_CREAT fails if anything, even a link, already has this name, so existing content
// is never overwritten or written through.
void writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const platform::fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) throw std::system_error(errno, std::generic_category(), "App-capture.png");
  const platform::fs::Status written =
      platform::fs::writeAll(file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) throw std::system_error(written.error().code, std::generic_category(), "App-capture.png");
}

}  // namespace

// Names the tool inside the approved developer directory, so no search path can substitute another
// compiler.
std::string NativeAppleDeveloperWorker::swiftTool(const std::string& name) const {
  return approved_.developerDirectory + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/" + name;
}

// Inspects the toolchain again and compares its digest with the approved one. Callers run it after
// a build stage and before the product is started, so a toolchain swapped during the build is
// noticed before its output runs.
void NativeAppleDeveloperWorker::requireToolchainUnchanged() const {
  if (services_.inspectToolchain(approved_.developerDirectory).identity != approved_.toolchainSHA256) {
    refuse(text::toolchainChangedDuringBuild);
  }
}

// Builds, asks the package tool for its output directory with the same options, and runs the Task
// executable found there. Each stage must succeed before the next starts.
void NativeAppleDeveloperWorker::runSwiftPackage() {
  requireSuccess(runStage("swift.build", swiftTool("swift"), kPackageBuild, false));
  requireToolchainUnchanged();
  const RunnerHostExecutionResult location =
      runStage("swift.binary-location", swiftTool("swift"), joined(kPackageBuild, {"--show-bin-path"}), false);
  requireSuccess(location);
  std::error_code error;
  // The tool prints a line, so the newline is trimmed first. canonical resolves links and fails on
  // a missing file, which makes the prefix test below apply to the real location.
  const stdfs::path executable = stdfs::canonical(stdfs::path(trimmed(location.stdout)) / "Task", error);
  // The added slash keeps a sibling out: with root /t/a, /t/a/Task passes and /t/ab/Task does not.
  // root_ must itself be free of links, or the canonical path would not start with it.
  if (error || !executable.string().starts_with(root_ + "/") || !isExecutableFile(executable.string())) {
    refuse(text::notTaskExecutable);
  }
  requireSuccess(runStage("swift.run", executable.string(), {}, false));
}

// Compiles the app into a bundle, records the intent to launch, opens the bundle through the
// workspace and records the running process. Between the two records nativeEffectUnresolved_ is
// true, so a throw in that window leaves the launch marked as open.
void NativeAppleDeveloperWorker::runMacApp(const RunnerHostAppleToolchain& toolchain,
                                           const std::string& bundleIdentifier) {
  const std::string bundle = root_ + "/Task.app";
  const std::string executable = bundle + "/Contents/MacOS/Task";
  stdfs::create_directories(bundle + "/Contents/MacOS");
  requireSuccess(runStage("macos.build", swiftTool("swiftc"),
                          {"-parse-as-library", "-sdk", toolchain.macOSSDK, "-module-cache-path",
                           "DerivedData/ModuleCache", "Source.swift", "-o", executable},
                          false));
  requireToolchainUnchanged();
  verifyLeaseStillCurrent();
  const std::string record = resourceRecordURL();
  // A record already at this path means a launch was requested before, so the method refuses
  // instead of starting the app again.
  if (fileExists(record)) refuse(text::launchIntentExists);
  Value intent = recordBase("launch_requested");
  intent.set("appBundlePath", Value(bundle));
  intent.set("appBundleIdentifier", Value(bundleIdentifier));
  // The intent is written before the flag is set and the app is opened. If writing throws, nothing
  // was launched and the flag is still false; if the process dies later, the record on disk tells
  // of the request.
  persistResourceRecord(intent, record);
  nativeEffectUnresolved_ = true;

  // The answer is stored on the main queue only; the main thread waits in short slices.
  struct Launch {
    std::optional<platform::workspace::RunningApplication> application;
    std::optional<std::string> error;
    bool answered = false;
  };
  // Shared with the callback, because the wait can end at the deadline while an answer is still to
  // come. A late answer then writes to memory that is still alive.
  const auto launch = std::make_shared<Launch>();
  if (!services_.workspace) refuse(text::launchNotObserved);
  services_.workspace->openApplication(
      bundle,
      [launch](std::optional<platform::workspace::RunningApplication> application, std::optional<std::string> error) {
        platform::dispatch::mainQueue().async([launch, application = std::move(application), error = std::move(error)] {
          launch->application = application;
          launch->error = error;
          launch->answered = true;
        });
      });
  // The answer arrives as a block on the main queue, so the main loop must run for it to be
  // stored; simply sleeping here would wait until the deadline. Short slices let deadline_ be
  // checked between runs.
  while (!launch->answered && services_.now() < deadline_) {
    services_.runMainLoopUntil(std::chrono::steady_clock::now() + kLaunchWaitSlice,
                               [launch] { return launch->answered; });
  }
  const auto& application = launch->application;
  // An answer alone is not enough: the application must still be running and be the bundle just
  // built. Normalizing is purely textual, so /t/./Task.app equals /t/Task.app without touching the
  // disk.
  const bool observed =
      launch->answered && application && !application->isTerminated() &&
      application->bundleIdentifier == bundleIdentifier && application->bundleLocation &&
      stdfs::path(*application->bundleLocation).lexically_normal() == stdfs::path(bundle).lexically_normal();
  if (!observed) {
    // The workspace's own error is preferred when there is one. Either refusal leaves
    // nativeEffectUnresolved_ true, since the app may have started without being observed.
    if (launch->answered && launch->error) refuse(*launch->error);
    refuse(text::launchNotObserved);
  }
  evidence_.appBundlePath = bundle;
  evidence_.appBundleIdentifier = bundleIdentifier;
  evidence_.appPID = application->pid;
  // A process ID can be reused after the app ends, so the start time is recorded with it. If the
  // process is already gone, the method refuses and the launch stays unresolved.
  const std::optional<RunnerHostProcessIdentity> identity = RunnerHostProcessIdentity::of(application->pid);
  if (!identity) refuse(text::appIdentityUnresolved);
  evidence_.appProcessIdentity = identity;
  Value delivered = recordBase("delivered_running_app");
  delivered.set("appBundlePath", Value(bundle));
  delivered.set("appBundleIdentifier", Value(bundleIdentifier));
  delivered.set("pid", Value(static_cast<std::int64_t>(identity->pid)));
  delivered.set("startTimeSeconds", Value(identity->startTimeSeconds));
  delivered.set("startTimeMicroseconds", Value(identity->startTimeMicroseconds));
  // Replaces the intent at the same path. The flag is cleared only after this write succeeds, so a
  // failed write keeps the launch marked as unresolved.
  persistResourceRecord(delivered, record);
  nativeEffectUnresolved_ = false;
  evidence_.stages.push_back(RunnerHostAppleStage::make("macos.launch-observed", 0, "delivered_running_app",
                                                        "PID " + std::to_string(application->pid) + ", bundle " +
                                                            bundleIdentifier + ". UI behavior has not been verified.",
                                                        ""));
}

// Checks the runtime, builds the app, creates a simulator, then installs, launches and tests the
// app in it. Stages up to the launch must succeed one by one. From the UI tests on, results are
// collected first and judged at the end, so a failed test still leaves a screenshot, a test tree
// and an export attempt as evidence.
void NativeAppleDeveloperWorker::runSimulatorApp(const std::string& bundleIdentifier) {
  const std::string& xcrun = services_.xcrun;
  const std::string xcodebuild = approved_.developerDirectory + "/usr/bin/xcodebuild";
  const std::string runtime = approved_.simulatorRuntime.value_or("");
  const std::string deviceType = approved_.simulatorDeviceType.value_or("");

  const RunnerHostExecutionResult discovered =
      runStage("simulator.discover", xcrun, {"simctl", "list", "runtimes", "-j"}, false);
  requireSuccess(discovered);
  if (!runtimeOffersDevice(support::json::parse(discovered.stdout), runtime, deviceType)) {
    refuse(text::runtimeUnavailable);
  }

  // Set before the stage runs, so a failed build still points to its result bundle. The test stage
  // later replaces it with its own.
  evidence_.resultBundlePath = root_ + "/BuildResult.xcresult";
  requireSuccess(runStage("ios.build", xcodebuild,
                          joined(kCommonBuild, {"-destination", "generic/platform=iOS Simulator", "-resultBundlePath",
                                                "BuildResult.xcresult", "build"}),
                          false));
  requireToolchainUnchanged();

  simulatorIntent_ = resourceRecordURL();
  if (fileExists(*simulatorIntent_)) refuse(text::resourceOperationExists);
  // The request is recorded before the device exists, hence without an identifier. A simulator
  // whose creation was cut short can then be traced to this record.
  recordSimulatorState("create_requested", std::nullopt);
  // Stays true if creation fails or its output is unusable, because a device may exist whose
  // identifier is unknown.
  nativeEffectUnresolved_ = true;

  const RunnerHostExecutionResult created =
      runStage("simulator.create", xcrun,
               {"simctl", "create", "Korvane-" + invocation_.planID.string(), deviceType, runtime}, false);
  requireSuccess(created);
  const std::string udid = trimmed(created.stdout);
  // 36 is the length of a hyphenated UUID: 32 digits and four hyphens. Output with an extra
  // warning or second line is refused instead of being passed to later commands as a device.
  if (udid.size() != 36 || !support::Uuid::parse(udid)) refuse(text::creationUnresolved);
  // The identifier is stored before the flag is cleared and the record rewritten, so the device is
  // already known to the worker if that write throws.
  simulator_ = udid;
  evidence_.simulatorUDID = udid;
  nativeEffectUnresolved_ = false;
  recordSimulatorState("created", udid);

  requireSuccess(runStage("simulator.boot", xcrun, {"simctl", "boot", udid}, false));
  // The boot command can return before the device is usable; this one waits for the boot to
  // finish, so the install does not come too early.
  requireSuccess(runStage("simulator.ready", xcrun, {"simctl", "bootstatus", udid, "-b"}, false));
  requireSuccess(runStage("simulator.install", xcrun,
                          {"simctl", "install", udid, "DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app"},
                          false));
  requireSuccess(runStage("simulator.launch", xcrun,
                          {"simctl", "launch", "--terminate-running-process", udid, bundleIdentifier}, false));
  evidence_.appBundleIdentifier = bundleIdentifier;

  evidence_.resultBundlePath = root_ + "/TestResult.xcresult";
  // The exit code is deliberately not checked here. The stages below read TestResult.xcresult,
  // which matters most when a test failed.
  const RunnerHostExecutionResult tests = runStage(
      "ios.ui-tests", xcodebuild,
      joined(kCommonBuild, {"-destination", "platform=iOS Simulator,id=" + udid, "-destination-timeout", "120",
                            "-parallel-testing-enabled", "NO", "-resultBundlePath", "TestResult.xcresult", "test"}),
      false);
  const RunnerHostExecutionResult screenshot = runStage(
      "simulator.capture", xcrun, {"simctl", "io", udid, "screenshot", root_ + "/Simulator-after-tests.png"}, false);
  const RunnerHostExecutionResult summaryStage = runStage(
      "ios.test-summary", xcrun, joined({"xcresulttool", "get", "test-results", "summary"}, kResultQuery), false);
  const RunnerHostExecutionResult treeStage =
      runStage("ios.test-tree", xcrun, joined({"xcresulttool", "get", "test-results", "tests"}, kResultQuery), false);

  // Stays empty when the tree cannot be parsed. The error is swallowed, but an empty summary fails
  // both the capture check and the final confirmation, so it cannot lead to success.
  std::optional<XCTestTreeSummary> summary;
  try {
    summary =
        parseXCTestTree(treeStage.stdout, udid, root_, approved_.sourcePath,
                        approved_.uiTestsPath ? std::optional<std::string_view>(*approved_.uiTestsPath) : std::nullopt);
  } catch (const std::exception&) {}
  if (summary) {
    evidence_.testsPassed = summary->passed;
    evidence_.testsFailed = summary->failed;
  }

  const RunnerHostExecutionResult exported =
      runStage("ios.capture-export", xcrun,
               {"xcresulttool", "export", "attachments", "--path", "TestResult.xcresult", "--output-path",
                "AppCaptureExport", "--test-id", std::string(kAppCaptureTestIdentifier), "--schema-version", "0.4.0"},
               false);
  std::optional<std::string> captureFailure;
  std::string imageDigest;
  // Failures in this block become text instead of leaving the method, so the capture stage is
  // recorded either way and a test failure can be reported first.
  try {
    requireSuccess(exported);
    if (!summary || !summary->captureCasePassed) refuse(text::captureCaseFailed);
    const std::string directory = root_ + "/AppCaptureExport";
    const std::vector<std::uint8_t> manifest =
        readCaptureFile(directory, "manifest.json", kMaximumCaptureManifestBytes);
    const std::string name =
        parseCaptureManifest(std::string_view(reinterpret_cast<const char*>(manifest.data()), manifest.size()), udid);
    const std::vector<std::uint8_t> image = readCapturePNG(directory, name);
    // The copy is read back through the same file and PNG checks and its digest compared, so the
    // evidence describes the bytes on disk and not just those in memory.
    writeNewFile(root_ + "/App-capture.png", image);
    imageDigest = support::hex::sha256Hex(image);
    if (!support::hex::isLowercaseSHA256Hex(imageDigest) ||
        support::hex::sha256Hex(readCapturePNG(root_, "App-capture.png")) != imageDigest) {
      refuse(text::captureReadbackFailed);
    }
    // Assigned only after every check above has held, so its presence marks a successful capture;
    // the stage text below relies on that.
    evidence_.appCapture = RunnerHostAppleCapture{approved_.sourceSHA256, bundleIdentifier, udid,
                                                  std::string(kAppCaptureTestIdentifier), imageDigest};
    evidence_.screenshotPath = root_ + "/App-capture.png";
  } catch (const std::exception& failure) {
    captureFailure = redactCommandOutput(failure.what(), root_);
  }
  // Recorded before any of the refusals below, so the evidence keeps the capture outcome even when
  // another failure ends the task.
  evidence_.stages.push_back(RunnerHostAppleStage::make(
      "ios.app-capture", captureFailure ? 1 : 0, "observed",
      evidence_.appCapture ? "Captured fresh app launch: " + bundleIdentifier + " · SHA256 " + imageDigest : "",
      captureFailure.value_or("")));

  // A failing test also gives a nonzero exit code, so this comes before the general check to
  // report the named test and not just a failed command.
  if (tests.exitCode != 0 && summary && summary->firstFailure) {
    refuse(std::string(text::uiVerificationFailed) + *summary->firstFailure);
  }
  // Judged in the order the stages ran, so the earliest failed one is reported.
  for (const RunnerHostExecutionResult* stage : {&tests, &screenshot, &summaryStage, &treeStage, &exported}) {
    requireSuccess(*stage);
  }
  if (captureFailure) refuse(*captureFailure);
  if (!summary || summary->passed < 1 || summary->failed != 0 || !summary->captureCasePassed) {
    refuse(text::xctestNotConfirmed);
  }
  // The summary is a second account of the same run and must agree with the tree. The tree's
  // passed count is one lower, with the capture case held separately in captureCasePassed: 3
  // passed in the tree requires passedTests to be 4, and failedTests must be 0.
  const Value counts = support::json::parse(summaryStage.stdout);
  const Value* passed = counts.find("passedTests");
  const Value* failed = counts.find("failedTests");
  if (!counts.asObject() || counts.asObject()->empty() || !passed || !passed->asInt64() ||
      *passed->asInt64() != summary->passed + 1 || !failed || !failed->asInt64() || *failed->asInt64() != 0) {
    refuse(text::xctestNotConfirmed);
  }
}

}  // namespace brannic
