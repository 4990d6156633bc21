// The evidence record of one Apple developer task, carried as JSON text in the runner host
// result's stdout: the approved identities, every tool run with its exit status, clean-up and
// bounded output, the launched app's identity, the owned simulator's fate, the UI-test counts
// and the one checked app-launch capture. Absent optional fields are left out, never null;
// decoding needs every required key and ignores unknown ones.
//
//   RunnerHostAppleEvidence evidence = RunnerHostAppleEvidence::starting(task);
//   evidence.stages.push_back(RunnerHostAppleStage::make("swift.build", 0, "observed", out, err));
//   std::string json = support::json::encode(evidence);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"
#include "Support/json/declare.h"

namespace kivo::runner_host {

// The one test case whose attachment is the app-launch capture.
inline constexpr std::string_view kAppCaptureTestIdentifier = "KorvaneAppCaptureTests/testCaptureApprovedAppLaunch()";

// Characters (grapheme clusters) of a stage output kept in its record.
inline constexpr std::size_t kStageOutputCharacters = 1000;

struct RunnerHostAppleStage {
  std::string name;
  std::optional<std::int32_t> exitCode;
  std::string cleanup;  // a RunnerCancellationCleanup raw value, or the observation's word
  std::string stdout;
  std::string stderr;

  // A record whose outputs are cut to their first 1,000 characters.
  static RunnerHostAppleStage make(std::string name, std::optional<std::int32_t> exitCode, std::string cleanup,
                                   std::string_view stdout, std::string_view stderr);

  friend bool operator==(const RunnerHostAppleStage&, const RunnerHostAppleStage&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostAppleStage, (), (name, exitCode, cleanup, stdout, stderr))
SUPPORT_JSON_DECLARE(RunnerHostAppleStage);

struct RunnerHostAppleCapture {
  std::string sourceSHA256;
  std::string appBundleIdentifier;
  std::string simulatorUDID;
  std::string testIdentifier = std::string(kAppCaptureTestIdentifier);
  std::string imageSHA256;

  friend bool operator==(const RunnerHostAppleCapture&, const RunnerHostAppleCapture&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostAppleCapture, (),
                      (sourceSHA256, appBundleIdentifier, simulatorUDID, testIdentifier, imageSHA256))
SUPPORT_JSON_DECLARE(RunnerHostAppleCapture);

struct RunnerHostAppleEvidence {
  std::int64_t version = 1;
  std::optional<RunnerHostAppleCapture> appCapture;
  std::string sourceSHA256;
  std::string toolchainSHA256;
  std::string target;
  std::optional<std::string> uiTestsSHA256;
  std::optional<std::string> simulatorRuntime;
  std::optional<std::string> simulatorDeviceType;
  std::vector<RunnerHostAppleStage> stages;
  std::optional<std::string> appBundlePath;
  std::optional<std::string> appBundleIdentifier;
  std::optional<std::int32_t> appPID;
  std::optional<RunnerHostProcessIdentity> appProcessIdentity;
  std::optional<std::string> simulatorUDID;
  bool simulatorCleanupConfirmed = false;
  std::optional<std::string> resultBundlePath;
  std::optional<std::string> screenshotPath;
  std::optional<std::int64_t> testsPassed;
  std::optional<std::int64_t> testsFailed;

  // The value a task starts with: version 2 for the iOS Simulator target, else 1; the approved
  // identities and the three simulator fields copied; no stages; everything else absent.
  static RunnerHostAppleEvidence starting(const RunnerHostAppleInvocation& invocation);

  friend bool operator==(const RunnerHostAppleEvidence&, const RunnerHostAppleEvidence&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostAppleEvidence, (),
                      (version, appCapture, sourceSHA256, toolchainSHA256, target, uiTestsSHA256, simulatorRuntime,
                       simulatorDeviceType, stages, appBundlePath, appBundleIdentifier, appPID, appProcessIdentity,
                       simulatorUDID, simulatorCleanupConfirmed, resultBundlePath, screenshotPath, testsPassed,
                       testsFailed))
SUPPORT_JSON_DECLARE(RunnerHostAppleEvidence);

}  // namespace kivo::runner_host
