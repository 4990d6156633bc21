#include "KivoProtocol/state/platform_state.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

const support::Date kAt = support::Date::fromTimeIntervalSince1970(1746093600);

Value performance() {
  return Value(
      Value::Object{{"mode", Value("balanced")}, {"visualIntensity", Value(0.5)}, {"idleHeartbeatSeconds", Value(30)}});
}

Value minimalPlatform() {
  return Value(Value::Object{
      {"workspace", Value("/Users/me/app")},
      {"runningTools", Value(Value::Array{})},
      {"pendingApprovals", Value(Value::Array{})},
      {"syncStatus", Value("synced")},
      {"remoteConnection", Value(Value::Object{{"connectedClients", Value(1)}, {"sshSession", Value("none")}})},
      {"performanceMode", performance()},
      {"visualState", Value("coding")},
      {"updatedAt", Value("2025-05-01T10:00:00Z")}});
}

KivoPlatformState fullPlatform() {
  KivoPlatformState p = decodeStateCache<KivoPlatformState>(minimalPlatform());
  p.sessionId = "session";
  p.taskId = "task";
  p.taskSummary = "Fix the build";
  p.runtimeStatus = "running";
  p.executionLane = "local";
  p.machinePosture = "focused";
  p.machineContext = KivoAutonomyMachineContext{
      "Xcode", "com.apple.dt.Xcode", "app", KivoAutonomyMachinePosture::unknown, "low", 80, 0.75, std::nullopt, "Build",
      kAt};
  p.planStep = "step 2";
  p.model = "llama";
  p.modelState = KivoPlatformModelState{
      std::nullopt,        "m",          "m",          "M",   "M",  "ollama", "local", "On this Mac", "Local",
      "chat:api:ollama:m", std::nullopt, std::nullopt, false, true, false,    {},      std::nullopt,  kAt};
  p.runningTools = {"xcodebuild", "git"};
  p.pendingApprovals = {KivoPlatformApprovalSummary{"a1", "Send", "send", "high", "pending", std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, kAt, std::nullopt}};
  p.lastResult = "ok";
  p.lastError = "none";
  p.screenStream =
      KivoScreenStreamState::make(KivoScreenStreamStatus::idle, false, KivoScreenStreamMode::display, 30, 1280, 0);
  KivoWebOperatorSummary web;
  web.engineID = "engine";
  web.engineLabel = "Engine";
  web.status = "idle";
  web.trustSummary = "trusted";
  web.updatedAt = kAt;
  p.webOperator = web;
  KivoRepoIntelligenceSummary repo;
  repo.analysisID = "analysis";
  repo.workspaceID = "workspace";
  repo.sourceSnapshotID = "snapshot";
  repo.analyzedAt = "2025-05-01T10:00:00Z";
  p.repoIntelligence = repo;
  return p;
}

TEST(PlatformState, MinimalStateWritesEightKeysWithEmptyLists) {
  const auto state = decodeStateCache<KivoPlatformState>(withMember(minimalPlatform(), "sessionId", Value()));
  EXPECT_EQ(state.sessionId, std::nullopt);
  const Value written = jsonObjectOf(state);
  EXPECT_EQ(written, minimalPlatform());
  EXPECT_EQ(written.asObject()->size(), 8u);
  EXPECT_EQ(*written.find("runningTools"), Value(Value::Array{}));
}

TEST(PlatformState, EveryFieldRoundTripsUnderEachCoder) {
  const auto full = fullPlatform();
  EXPECT_EQ(jsonObjectOf(full).asObject()->size(), 23u);
  expectRoundTrips(full);
}

TEST(PlatformState, UnknownKeysAreIgnoredAtEveryLevel) {
  const auto state = decodeStateCache<KivoPlatformState>(
      withMember(withMember(minimalPlatform(), "performanceMode", withMember(performance(), "turbo", Value(true))),
                 "version", Value(2)));
  EXPECT_EQ(jsonObjectOf(state), minimalPlatform());
}

TEST(PlatformState, DecodingFailures) {
  struct Case {
    Value object;
    Kind kind;
    const char* path;
  };
  const Case cases[] = {
      {withoutKey(minimalPlatform(), "runningTools"), Kind::keyNotFound, "runningTools"},
      {withoutKey(minimalPlatform(), "remoteConnection"), Kind::keyNotFound, "remoteConnection"},
      {withoutKey(minimalPlatform(), "performanceMode"), Kind::keyNotFound, "performanceMode"},
      {withMember(minimalPlatform(), "syncStatus", Value()), Kind::valueNotFound, "syncStatus"},
      {withMember(minimalPlatform(), "visualState", Value("Coding")), Kind::dataCorrupted, "visualState"},
      {withMember(minimalPlatform(), "performanceMode", withoutKey(performance(), "visualIntensity")),
       Kind::keyNotFound, "performanceMode.visualIntensity"},
      {withMember(minimalPlatform(), "remoteConnection", Value(Value::Object{{"connectedClients", Value(1)}})),
       Kind::keyNotFound, "remoteConnection.sshSession"},
      {withMember(minimalPlatform(), "machineContext", Value(Value::Object{})), Kind::keyNotFound,
       "machineContext.frontmostApp"},
      {withMember(minimalPlatform(), "screenStream", Value(Value::Object{{"status", Value("idle")}})),
       Kind::keyNotFound, "screenStream.permissionGranted"},
      {withMember(minimalPlatform(), "modelState", Value(Value::Object{})), Kind::keyNotFound, "modelState.routeLabel"},
      {withMember(minimalPlatform(), "pendingApprovals", Value(Value::Array{Value(Value::Object{})})),
       Kind::keyNotFound, "pendingApprovals[0].id"},
      {withMember(minimalPlatform(), "repoIntelligence", Value("x")), Kind::typeMismatch, "repoIntelligence"},
      {withMember(minimalPlatform(), "webOperator", Value(1)), Kind::typeMismatch, "webOperator"},
      {withMember(minimalPlatform(), "updatedAt", Value("2025-05-01 10:00:00")), Kind::dataCorrupted, "updatedAt"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecodeAt<KivoPlatformState>(c.object, c.kind, c.path)) << c.path;
}

TEST(PlatformState, EqualityComparesEveryFieldAndNestedRecordsByTheirOwnEquality) {
  const auto a = fullPlatform();
  auto b = a;
  EXPECT_TRUE(a == b);
  b.webOperator->trustSummary = "other";
  EXPECT_FALSE(a == b);
  b = a;
  b.runningTools = {"git", "xcodebuild"};
  EXPECT_FALSE(a == b);
  b = a;
  b.updatedAt = support::Date::fromTimeIntervalSince1970(1746093601);
  EXPECT_FALSE(a == b);
  b = a;
  b.taskSummary = "Fix the build\xCC\x81";
  EXPECT_FALSE(a == b);
  auto c = a, d = a;
  c.taskSummary = "caf\xC3\xA9";
  d.taskSummary = "cafe\xCC\x81";
  EXPECT_TRUE(c == d);
}

TEST(PlatformVisualState, RawValues) {
  const char* raws[] = {"idle",     "listening", "thinking", "coding", "browsing",
                        "building", "approval",  "success",  "error"};
  const auto cases = support::json::allCases<KivoPlatformVisualState>();
  ASSERT_EQ(cases.size(), 9u);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(support::json::rawValue(cases[i]), raws[i]);
}

}  // namespace
}  // namespace kivo
