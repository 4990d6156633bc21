/*
 * Checks how the aggregate autonomy state is decoded, written back and asked for its work
 * receipts. The tests start from a minimal JSON text with just the four required keys, change or
 * add keys, and decode it under a clock they control, because missing time stamps are filled from
 * that clock. Later tests set fields on the decoded state to try the cap on chat requests, the
 * choice of receipts and the round trip.
 */
#include "KivoProtocol/autonomy/autonomy_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

const support::Date kClockTime = support::Date::fromTimeIntervalSinceReferenceDate(780'000'000);

// Its updatedAt lies ten seconds before kClockTime (779999990 against 780000000), so a time taken
// from the clock cannot be confused with the one given here.
constexpr const char* kMinimal =
    R"({"mode":"auto","headline":"Working","surfaces":{"macVisible":true,"rarovaActive":false,)"
    R"("cliConnected":false,"hubConnected":false,"connectedPeers":0},"updatedAt":779999990})";

// The fifteen keys that hold lists. A missing one decodes to an empty list, which is still written
// out, unlike an empty optional.
constexpr const char* kListKeys[] = {"recentJobs", "recentTasks",    "recentActivity",     "inbox",
                                     "missions",   "artifacts",      "pendingApprovals",   "chatRequests",
                                     "watchers",   "skills",         "liveReasoningSteps", "recentHandoffs",
                                     "subagents",  "subagentRoutes", "recentReplayRuns"};

KivoAutonomyState decodeAt(const std::string& json, support::Date now) {
  const support::ManualClock clock(now);
  support::json::DecoderSettings settings;
  // The settings hold only the address of the local clock, so they must not outlive this function.
  settings.clock = &clock;
  return support::json::decode<KivoAutonomyState>(json, settings);
}

KivoAutonomyChatRequest chatRequest(int n) {
  KivoAutonomyChatRequest request;
  request.requestID = "request-" + std::to_string(n);
  request.sourceSurface = "mac";
  request.updatedAt = kClockTime;
  return request;
}

// Both ends are included: (1, 20) gives twenty requests in rising order, and a first above last
// gives none.
std::vector<KivoAutonomyChatRequest> chatRequests(int first, int last) {
  std::vector<KivoAutonomyChatRequest> requests;
  for (int n = first; n <= last; ++n) requests.push_back(chatRequest(n));
  return requests;
}

// Runs built here differ only in id and mode, so the receipt tests turn on those two and on list
// position, not on status or start time.
KivoReplayRunSummary run(std::string id, KivoReplayRunMode mode) {
  KivoReplayRunSummary summary;
  summary.id = std::move(id);
  summary.title = "Run";
  summary.mode = mode;
  summary.status = KivoReplayRunStatus::success;
  summary.startedAt = kClockTime;
  return summary;
}

TEST(KivoAutonomyStateCoding, FourKeysDecodeWithEveryDefault) {
  const KivoAutonomyState state = decodeAt(kMinimal, kClockTime);
  EXPECT_EQ(state.mode, "auto");
  EXPECT_EQ(state.heartbeat, KivoAutonomyHeartbeatState::quiet(kClockTime));
  EXPECT_EQ(state.heartbeat.headline, "Heartbeat is quiet.");
  EXPECT_FALSE(state.currentJob || state.currentTask || state.systemSummary || state.computerUse ||
               state.desktopAgent || state.voice || state.activeReplayRun || state.stateContract);
  const Value written = toValue(state);
  ASSERT_NE(written.asObject(), nullptr);
  // Twenty keys: the four given, the fifteen empty lists and the heartbeat. Empty optionals are
  // left out, not written as null.
  EXPECT_EQ(written.asObject()->size(), 4u + 15u + 1u);
  for (const char* key : kListKeys) {
    ASSERT_NE(written.find(key), nullptr) << key;
    EXPECT_EQ(*written.find(key), Value(Value::Array{})) << key;
  }
  ASSERT_NE(written.find("heartbeat"), nullptr);
  EXPECT_EQ(*written.find("heartbeat")->find("headline"), Value("Heartbeat is quiet."));
  // The quiet heartbeat is stamped when taken: two decodes at two times differ in it alone.
  const KivoAutonomyState later = decodeAt(kMinimal, kClockTime.addingTimeInterval(1));
  EXPECT_NE(later, state);
  EXPECT_EQ(later.heartbeat.updatedAt, kClockTime.addingTimeInterval(1));
  // A null heartbeat and a null list take the defaults too; unknown keys are dropped.
  const Value minimal = support::json::parse(kMinimal);
  // None of these keys is in the minimal text, so each call adds one: three as null, futureField
  // as a number.
  Value nulls = replacing(minimal, {"heartbeat"}, Value());
  nulls = replacing(nulls, {"recentJobs"}, Value());
  nulls = replacing(nulls, {"currentJob"}, Value());
  nulls = replacing(nulls, {"futureField"}, Value(1));
  const KivoAutonomyState fromNulls = decodeAt(support::json::serialize(nulls), kClockTime);
  EXPECT_EQ(fromNulls, state);
  EXPECT_EQ(support::json::encode(fromNulls).find("futureField"), std::string::npos);
}

TEST(KivoAutonomyStateCoding, EachFailureFailsTheWholeAggregate) {
  const Value minimal = support::json::parse(kMinimal);
  const Value inboxItem = support::json::parse(
      R"({"id":"i","sourceKind":"watcher","sourceID":"w","sourceTitle":"W","groupKey":"g","title":"t",)"
      R"("detail":"d","severity":"warning","disposition":"suggest","status":"unread","occurrenceCount":1,)"
      R"("createdAt":1,"updatedAt":1})");
  // The unaltered item has to decode, so that the severity case below rests on its one changed
  // word.
  ASSERT_NO_THROW(fromValue<KivoAutonomyState>(replacing(minimal, {"inbox"}, Value(Value::Array{inboxItem}))));
  // The kind separates the causes: a missing required key gives keyNotFound, a null one
  // valueNotFound, a wrong JSON type typeMismatch and an unknown enum word dataCorrupted. The path
  // names the innermost key at fault, with a list index where needed: an empty heartbeat object
  // fails at heartbeat.pulses, and "Warning" with a capital fails at inbox[0].severity.
  const struct {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  } cases[] = {
      {without(minimal, {"headline"}), DecodingErrorKind::keyNotFound, "headline"},
      {replacing(minimal, {"mode"}, Value()), DecodingErrorKind::valueNotFound, "mode"},
      {without(minimal, {"surfaces"}), DecodingErrorKind::keyNotFound, "surfaces"},
      {replacing(minimal, {"updatedAt"}, Value()), DecodingErrorKind::valueNotFound, "updatedAt"},
      {without(minimal, {"updatedAt"}), DecodingErrorKind::keyNotFound, "updatedAt"},
      {replacing(minimal, {"recentJobs"}, Value(Value::Object{})), DecodingErrorKind::typeMismatch, "recentJobs"},
      {replacing(minimal, {"heartbeat"}, Value(Value::Object{})), DecodingErrorKind::keyNotFound, "heartbeat.pulses"},
      {replacing(minimal, {"inbox"}, Value(Value::Array{replacing(inboxItem, {"severity"}, Value("Warning"))})),
       DecodingErrorKind::dataCorrupted, "inbox[0].severity"},
      {replacing(minimal, {"computerUse"}, Value(Value::Object{})), DecodingErrorKind::keyNotFound,
       "computerUse.enabled"},
      {replacing(minimal, {"desktopAgent"}, support::json::parse(R"({"isRunning":true})")),
       DecodingErrorKind::keyNotFound, "desktopAgent.currentApp"},
      {replacing(minimal, {"systemSummary"}, Value(3)), DecodingErrorKind::typeMismatch, "systemSummary"},
      {replacing(minimal, {"voice"}, Value("on")), DecodingErrorKind::typeMismatch, "voice"},
  };
  for (const auto& c : cases) EXPECT_TRUE(failsToDecode<KivoAutonomyState>(c.json, c.kind, c.path)) << c.path;
}

// Every key but the four required ones: null or missing takes the default, a value of the wrong
// JSON type fails the aggregate at that key.
TEST(KivoAutonomyStateCoding, EachDefaultedKeyTakesItsDefaultAndRefusesAWrongType) {
  constexpr const char* kOptionalKeys[] = {
      "currentJob",      "currentTask",   "systemSummary",  "modelSummary",    "rarova",
      "workspace",       "runSpace",      "workpad",        "chatTranscript",  "capabilityRuntime",
      "computerUse",     "desktopAgent",  "webOperator",    "operatorSession", "controlConsoleSummary",
      "sessionBrief",    "contextPacket", "machineContext", "setupReadiness",  "voice",
      "activeReplayRun", "stateContract", "heartbeat"};
  const Value minimal = support::json::parse(kMinimal);
  const KivoAutonomyState defaults = decodeAt(kMinimal, kClockTime);
  std::vector<const char*> keys(std::begin(kListKeys), std::end(kListKeys));
  keys.insert(keys.end(), std::begin(kOptionalKeys), std::end(kOptionalKeys));
  // Ties the two tables to the size of the aggregate: 15 lists and 23 other keys make 38, the 42
  // keys less the four required. A new defaulted field needs its key in a table and a higher total
  // here.
  EXPECT_EQ(keys.size(), 42u - 4u);
  for (const char* key : keys) {
    EXPECT_EQ(decodeAt(support::json::serialize(replacing(minimal, {key}, Value())), kClockTime), defaults) << key;
    // A boolean suits none of these keys, so one value serves as the wrong type for lists, objects
    // and texts alike.
    EXPECT_TRUE(
        failsToDecode<KivoAutonomyState>(replacing(minimal, {key}, Value(true)), DecodingErrorKind::typeMismatch, key))
        << key;
  }
}

// Reports a later time at each reading, and counts them.
class CountingClock final : public support::Clock {
 public:
  // The count rises before it is used, so the first reading is one second after kClockTime and the
  // second two seconds after. A stamp therefore shows which reading it came from.
  support::Date now() const override {
    ++readings;
    return kClockTime.addingTimeInterval(readings);
  }
  mutable int readings = 0;
};

TEST(KivoAutonomyStateCoding, EachDefaultReadsTheClockOnceWhenTaken) {
  const CountingClock clock;
  support::json::DecoderSettings settings;
  settings.clock = &clock;
  const Value withComputerUse =
      replacing(support::json::parse(kMinimal), {"computerUse"},
                support::json::parse(R"({"enabled":false,"approvalRequiredByDefault":false})"));
  const auto state = support::json::decode<KivoAutonomyState>(support::json::serialize(withComputerUse), settings);
  // One reading for the missing computerUse.lastUpdatedAt and one for the missing heartbeat. The
  // offsets of 1 and 2 seconds below also pin the order: computerUse takes its default before the
  // heartbeat does.
  EXPECT_EQ(clock.readings, 2);
  EXPECT_EQ(state.computerUse->lastUpdatedAt, kClockTime.addingTimeInterval(1));
  EXPECT_EQ(state.heartbeat.updatedAt, kClockTime.addingTimeInterval(2));
  // Given values read no clock, and neither does a decode that fails.
  clock.readings = 0;
  (void)support::json::decode<KivoAutonomyState>(support::json::encode(state), settings);
  EXPECT_THROW((void)support::json::decode<KivoAutonomyState>(R"({"mode":"m"})", settings),
               support::json::DecodingError);
  EXPECT_EQ(clock.readings, 0);
}

// The cap works when a state is constructed or decoded, and drops requests from the front of the
// list. Assigning the field or encoding the state leaves the list whole.
TEST(KivoAutonomyStateChatRequests, ConstructionAndDecodingKeepTheLastSixteen) {
  const auto ids = [](const std::vector<KivoAutonomyChatRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.requestID);
    return out;
  };
  const auto idsOf = [](int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) out.push_back("request-" + std::to_string(n));
    return out;
  };
  KivoAutonomyState state = decodeAt(kMinimal, kClockTime);
  state.chatRequests = chatRequests(1, 20);  // a later write is not capped
  EXPECT_EQ(state.chatRequests.size(), 20u);
  const std::string json = support::json::encode(state);
  EXPECT_EQ(toValue(state).find("chatRequests")->asArray()->size(), 20u);
  // Twenty are written and sixteen kept: 1 to 4 are dropped, 5 to 20 stay in order.
  EXPECT_EQ(ids(decodeAt(json, kClockTime).chatRequests), idsOf(5, 20));
  state.chatRequests = chatRequests(1, 16);
  EXPECT_EQ(ids(decodeAt(support::json::encode(state), kClockTime).chatRequests), idsOf(1, 16));

  // The arguments go by position, many of them bare nullopt or empty braces, so a change to the
  // parameter list must be matched here by place. Seventeen requests are one over the cap, and
  // only request-1 is lost.
  const KivoAutonomyState built("auto", "Working", std::nullopt, {}, std::nullopt, {}, {}, {}, {}, {}, {},
                                KivoAutonomySurfaceSummary{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, chatRequests(1, 17), {}, {}, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}, std::nullopt,
                                {}, KivoAutonomyHeartbeatState::quiet(kClockTime), std::nullopt, kClockTime);
  EXPECT_EQ(ids(built.chatRequests), idsOf(2, 17));
  EXPECT_EQ(built.heartbeat, KivoAutonomyHeartbeatState::quiet(kClockTime));
}

// A run in chat mode does not count as a work receipt, whether active or in the history; the
// rarova, cli and agentReady runs used here do.
TEST(KivoAutonomyStateWorkReceipts, FollowTheActiveRunAndTheHistory) {
  KivoAutonomyState state = decodeAt(kMinimal, kClockTime);
  state.activeReplayRun = run("chat-1", KivoReplayRunMode::chat);
  EXPECT_FALSE(state.activeWorkReceipt());
  EXPECT_EQ(state.workReceiptCount(), 0);
  EXPECT_FALSE(state.latestWorkReceipt());

  state.activeReplayRun = run("run-1", KivoReplayRunMode::rarova);
  // The history repeats the id run-1 under another mode, so the two records are not equal. Even so
  // the run is listed and counted once, as the active record.
  state.recentReplayRuns = {run("run-1", KivoReplayRunMode::cli)};
  EXPECT_EQ(state.activeWorkReceipt(), state.activeReplayRun);
  EXPECT_EQ(state.workReceipts(), std::vector<KivoReplayRunSummary>{*state.activeReplayRun});
  EXPECT_EQ(state.latestWorkReceipt(), state.activeReplayRun);
  EXPECT_EQ(state.workReceiptCount(), 1);

  state.activeReplayRun.reset();
  state.recentReplayRuns = {run("a", KivoReplayRunMode::chat), run("b", KivoReplayRunMode::cli),
                            run("c", KivoReplayRunMode::agentReady)};
  EXPECT_EQ(state.workReceipts(),
            (std::vector<KivoReplayRunSummary>{state.recentReplayRuns[1], state.recentReplayRuns[2]}));
  // With no active run, the latest receipt is the first in the history that qualifies. All three
  // runs start at the same time, so "b" wins by its place in the list.
  EXPECT_EQ(state.latestWorkReceipt(), state.recentReplayRuns[1]);
  EXPECT_EQ(state.workReceiptCount(), 2);
}

TEST(KivoAutonomyStateCoding, RoundTripsNestedRecordsOnTheWire) {
  KivoAutonomyState state = decodeAt(kMinimal, kClockTime);
  state.systemSummary = "ok";
  state.chatRequests = chatRequests(1, 2);
  state.activeReplayRun = run("run-1", KivoReplayRunMode::cli);
  state.computerUse.emplace();
  state.computerUse->enabled = true;
  // Set by hand because the decodes below are given no fixed clock, and a stamp filled in there
  // would not match.
  state.computerUse->lastUpdatedAt = kClockTime;
  state.desktopAgent.emplace();
  state.desktopAgent->currentApp = "Finder";
  state.voice.emplace();
  state.stateContract = AutonomyStateContract{};
  state.heartbeat = KivoAutonomyHeartbeatState::quiet(kClockTime);
  EXPECT_EQ(decodeWire<KivoAutonomyState>(encodeWire(state)), state);
  EXPECT_EQ(support::json::decode<KivoAutonomyState>(support::json::encode(state)), state);
}

}  // namespace
}  // namespace kivo
