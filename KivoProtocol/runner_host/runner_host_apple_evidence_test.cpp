/*
 * Checks the evidence from its starting value to its JSON text and back. Invocations come from the
 * real parser, so the starting records hold only what an accepted argument list can give. Exact
 * JSON strings fix key order and the absence of unset fields, while the round-trip test fills the
 * optional fields and then removes or adds keys to find out what decoding tolerates.
 */
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace kivo::runner_host {
namespace {

const std::string kDeveloper = "/Applications/Xcode.app/Contents/Developer";

// Five words for swift and macos, nine for ios; parse throws on any other pairing of count and
// target.
RunnerHostAppleInvocation task(const std::string& target) {
  std::vector<std::string> words{target, "Sources/main.swift", std::string(64, 'a'), kDeveloper, std::string(64, 'b')};
  if (target == "ios") {
    words.insert(words.end(),
                 {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                  "UITests.swift", std::string(64, 'c')});
  }
  return RunnerHostAppleInvocation::parse(words);
}

TEST(RunnerHostAppleEvidence, SwiftTaskStartsWithVersionOneAndOnlyItsIdentities) {
  const std::string json = support::json::encode(RunnerHostAppleEvidence::starting(task("swift")));
  // Keys follow the order of the described fields, not the alphabet. The empty stage list and the
  // false flag are still written, because only unset optionals are left out.
  EXPECT_EQ(json, "{\"version\":1,\"sourceSHA256\":\"" + std::string(64, 'a') + "\",\"toolchainSHA256\":\"" +
                      std::string(64, 'b') +
                      "\",\"target\":\"swift\",\"stages\":[],\"simulatorCleanupConfirmed\":false}");
}

TEST(RunnerHostAppleEvidence, IosTaskCarriesTheSimulatorFieldsFromTheStart) {
  const RunnerHostAppleEvidence evidence = RunnerHostAppleEvidence::starting(task("ios"));
  EXPECT_EQ(evidence.version, 2);
  EXPECT_EQ(evidence.target, "ios");
  EXPECT_EQ(evidence.uiTestsSHA256, std::string(64, 'c'));
  EXPECT_EQ(evidence.simulatorRuntime, "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
  EXPECT_EQ(evidence.simulatorDeviceType, "com.apple.CoreSimulator.SimDeviceType.iPhone-16");
  EXPECT_TRUE(evidence.stages.empty());
  // These become known only while a task runs, so even an ios task must start without them.
  EXPECT_FALSE(evidence.appCapture || evidence.simulatorUDID || evidence.testsPassed || evidence.testsFailed);
  EXPECT_EQ(RunnerHostAppleEvidence::starting(task("macos")).version, 1);
}

TEST(RunnerHostAppleStage, ExitCodeKeyOnlyWhenTheToolRunHadOne) {
  // No exit code means no key, whereas the exit code 0 below is written: a run that succeeded
  // stays distinct from one without a status.
  EXPECT_EQ(support::json::encode(RunnerHostAppleStage::make("swift.run", std::nullopt, "notNeeded", "", "late")),
            R"({"name":"swift.run","cleanup":"notNeeded","stdout":"","stderr":"late"})");
  EXPECT_EQ(support::json::encode(RunnerHostAppleStage::make("swift.build", 0, "observed", "a/b", "")),
            R"({"name":"swift.build","exitCode":0,"cleanup":"observed","stdout":"a\/b","stderr":""})");
}

TEST(RunnerHostAppleStage, OutputsAreCutToTheirFirstThousandCharacters) {
  std::string decomposed;
  // Built from "e" and a combining acute accent, so cutting by bytes or by code points would give
  // a different length from cutting by characters.
  for (int i = 0; i < 1001; ++i) decomposed += "e\xCC\x81";  // one character of two scalars
  const RunnerHostAppleStage stage =
      RunnerHostAppleStage::make("ios.build", 65, "observed", std::string(1500, 'x'), decomposed);
  EXPECT_EQ(stage.stdout, std::string(1000, 'x'));
  // 1,000 characters of 3 bytes each, one for "e" and two for the accent; the 1,001st is cut
  // whole.
  EXPECT_EQ(stage.stderr.size(), 3000u);
  EXPECT_EQ(RunnerHostAppleStage::make("n", 0, "observed", "short", "").stdout, "short");
}

// The optional fields are set here so that a field forgotten in the JSON description shows up as
// an inequality after decoding.
TEST(RunnerHostAppleEvidence, RoundTripsEveryFieldAndRequiresTheRequiredKeys) {
  RunnerHostAppleEvidence evidence = RunnerHostAppleEvidence::starting(task("ios"));
  evidence.stages.push_back(RunnerHostAppleStage::make("ios.build", 0, "observed", "ok", ""));
  evidence.appCapture = RunnerHostAppleCapture{std::string(64, 'a'), "com.velmora.korvane.task.t1", "UDID",
                                               std::string(kAppCaptureTestIdentifier), std::string(64, 'd')};
  evidence.appBundlePath = "/tmp/Task.app";
  evidence.appBundleIdentifier = "com.velmora.korvane.task.t1";
  evidence.appPID = 42;
  evidence.appProcessIdentity = RunnerHostProcessIdentity{42, 1700000000, 12};
  evidence.simulatorUDID = "UDID";
  evidence.simulatorCleanupConfirmed = true;
  evidence.resultBundlePath = "/tmp/TestResult.xcresult";
  evidence.screenshotPath = "/tmp/App-capture.png";
  evidence.testsPassed = 3;
  evidence.testsFailed = 0;
  const std::string json = support::json::encode(evidence);
  EXPECT_EQ(support::json::decode<RunnerHostAppleEvidence>(json), evidence);

  // Gives the same JSON with one top-level member left out and the others in their order, so a
  // decoding failure can only be due to that key.
  const auto without = [&](const std::string& key) {
    const support::json::Value value = support::json::parse(json);
    support::json::Value::Object members;
    for (const auto& member : *value.asObject()) {
      if (member.first != key) members.push_back(member);
    }
    return support::json::serialize(support::json::Value(std::move(members)));
  };
  EXPECT_THROW(support::json::decode<RunnerHostAppleEvidence>(without("stages")), support::json::DecodingError);
  EXPECT_THROW(support::json::decode<RunnerHostAppleEvidence>(without("simulatorCleanupConfirmed")),
               support::json::DecodingError);
  // A missing optional key decodes to nullopt, where the two required keys above throw.
  EXPECT_EQ(support::json::decode<RunnerHostAppleEvidence>(without("testsPassed")).testsPassed, std::nullopt);
  // substr(1) drops the opening brace, which the new prefix supplies again together with the
  // unknown member.
  const std::string extra = "{\"unknown\":[1]," + json.substr(1);
  EXPECT_EQ(support::json::decode<RunnerHostAppleEvidence>(extra), evidence);
}

}  // namespace
}  // namespace kivo::runner_host
