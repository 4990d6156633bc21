/*
 * Drives the bridge without a transport, over a scratch journal directory, a shared cancellation
 * registry and a broker whose authority refuses every mutation. The executor is given a journal
 * store and nothing else, so plan cancellations are answered from journal files that the tests
 * write. Reply functions are called directly where the content of an answer matters; the protocol
 * methods are called through a promise, because the execute methods answer from another thread.
 * The last test lets two callers work on the same registry and journals at once.
 */
#include "Ostrel/service/xpc_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KivoProtocol/runner/action_plan_envelope.h"
#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::runner::boundedXPCPayloadLimit;
using kivo::runner::ExecutionJournal;
using kivo::runner::ExecutionJournalStore;
using kivo::runner::RunnerCancellationAcceptance;
using kivo::runner::RunnerProcessCancellationRequest;
using kivo::runner::RunnerProcessCancellationResponse;
using kivo::runner::testing::at;
using kivo::runner::testing::kPlanID;
using kivo::runner::testing::sampleJournal;
using kivo::runner::testing::sampleLease;
using kivo::runner::testing::samplePlan;

namespace {

using namespace kivo::runner::testing;
namespace json = support::json;
using support::Bytes;

// Refuses every request, so a decoded mutation ends in a complete "rejected" response without
// touching the disk.
class RefusingAuthority : public WorkspaceMutationAuthorizationAuthority {
 public:
  bool authorize(const kivo::WorkspaceMutationRequest&, support::Date) override { return false; }
};

// Pads with trailing spaces, which JSON allows after a value, so a document can reach an exact
// size and stay valid. With the default of 0, or a size below the text's own, the text is
// unchanged.
Bytes bytesOf(std::string text, std::size_t paddedTo = 0) {
  if (text.size() < paddedTo) text.append(paddedTo - text.size(), ' ');
  return Bytes::fromString(text);
}

// Encodes the plan and the proof, parses them back into values and nests those, so both parts have
// the form the codec itself writes. The requestedAt of 754,000,001.5 falls between the proof's
// issue at 754,000,000 and its expiry at 754,000,600.
std::string envelopeJSON() {
  const kivo::KivoExecutionAuthorizationProof proof{.planID = kPlanID,
                                                    .issuedAt = at(754'000'000),
                                                    .expiresAt = at(754'000'600),
                                                    .nonce = uuid("CCCCCCCC-DDDD-4EEE-8FFF-000000000000"),
                                                    .sessionEpoch = 4,
                                                    .signature = "c2lnbmVk"};
  json::Value envelope(json::Value::Object{{"plan", json::parse(json::encode(samplePlan()))},
                                           {"executionAuthorizationProof", json::parse(json::encode(proof))},
                                           {"requestedAt", json::Value(754'000'001.5)}});
  return json::serialize(envelope);
}

// Kept as literal text so that a test can edit the schemaVersion in place.
const std::string kCancellationV1 = R"({"schemaVersion":1,"requestID":"11111111-2222-4333-8444-555555555555",)"
                                    R"("cancellationID":"44444444-5555-4666-8777-888888888888"})";

// Member order matters: the broker refers to registry_, and the bridge refers to both. Members are
// destroyed in reverse order, so the fixture gives up its bridge before the objects that the
// bridge refers to.
class OstrelBridgeTest : public ::testing::Test {
 protected:
  // Puts the journal where the executor's store looks for it, under the plan's ID in the journals
  // directory. The directory is created first because ofstream does not create one. The temporary
  // stream closes at the end of its statement, so the file is complete before the next call reads
  // it.
  void writeJournal(const ExecutionJournal& journal) {
    const auto path = std::filesystem::path(scratch_.path()) / "journals" / (journal.planID.string() + ".json");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << json::encode(journal);
  }

  platform::fs::testing::ScratchDir scratch_;
  WorkspaceMutationCancellationRegistry registry_;
  DarwinWorkspaceMutationBroker broker_{registry_, std::make_shared<RefusingAuthority>()};
  // Read by the probe callback through this on each call, so a test can change the probe's result
  // after the bridge is built.
  std::optional<CodexRuntimeProbeResponse> probed_;
  // The four null arguments leave the executor with its journal store alone, which is enough for
  // the cancel path these tests take.
  std::shared_ptr<OstrelBridge> bridge_ = std::make_shared<OstrelBridge>(
      std::make_shared<OstrelExecutor>(
          nullptr, nullptr,
          std::make_shared<const ExecutionJournalStore>(std::filesystem::path(scratch_.path()) / "journals"), nullptr,
          nullptr),
      broker_, registry_, [this]() -> std::optional<CodexRuntimeProbeResponse> {
        // The path "throw" is a switch for the tests: it makes the probe raise, to reach the catch
        // in codexProbeReply.
        if (probed_ && probed_->executablePath == "throw") throw std::runtime_error("probe failed");
        return probed_;
      });
};

TEST(OstrelErrorTexts, OneSentencePerCase) {
  EXPECT_EQ(localizedDescription(OstrelError::invalidExecutionAuthorizationProof),
            "Runner authorization proof was invalid or expired. Retry the action.");
  EXPECT_EQ(localizedDescription(OstrelError::panicLocked),
            "Automation is panic-locked. Reset it in System → Safety before approving actions.");
  EXPECT_EQ(localizedDescription(OstrelError::invalidWorkspaceMutationEnvelope),
            "Runner received an invalid pre-signed workspace mutation envelope.");
  EXPECT_EQ(localizedDescription(OstrelError::cancellationRequested),
            "Runner cancellation was durably requested; inspect the receipt before retrying.");
  EXPECT_EQ(localizedDescription(OstrelError::authorityUnavailable),
            "Ostrel is transport-only; Korvane.app owns execution authority.");
  EXPECT_EQ(localizedDescription(OstrelError::unsupported), "Runner does not support this action.");
}

// Sends each payload method a valid document padded to one byte above the limit, then to the limit
// itself, so that length alone can explain the refusal.
TEST_F(OstrelBridgeTest, PayloadsAboveTheLimitAreRefusedUnreadAndAtTheLimitDecoded) {
  struct Case {
    const char* name;
    std::string validJSON;
    // A member pointer lets the four methods share one loop; they have the same signature.
    BridgeReply (OstrelBridge::*method)(const Bytes&) const;
    std::string refusal;
    bool decodedSucceeds;  // whether a decoded, padded document gives data
  };
  // The approved plan is the one case without data at the limit: its envelope decodes, and the
  // fixed refusal follows.
  const Case cases[] = {
      {"approved plan", envelopeJSON(), &OstrelBridge::approvedActionPlanReply,
       "Approved action plan exceeds the bounded XPC payload limit.", false},
      {"mutation", json::encode(kivo::testing::sampleRequest()), &OstrelBridge::workspaceMutationReply,
       "Workspace mutation request exceeds the bounded XPC payload limit.", true},
      {"mutation cancellation", kCancellationV1, &OstrelBridge::workspaceMutationCancellationReply,
       "Workspace mutation cancellation exceeds the bounded XPC payload limit.", true},
      {"plan cancellation",
       json::encode(RunnerProcessCancellationRequest{.planID = kPlanID, .cancellationID = kPlanID}),
       &OstrelBridge::planCancellationReply, "Runner process cancellation exceeds the bounded XPC payload limit.",
       true},
  };
  // Pins the number itself, 68 times 1,048,576, since the loop below would pass with another
  // limit.
  ASSERT_EQ(boundedXPCPayloadLimit, 71'303'168u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw pointer is needed because shared_ptr has no operator for member pointers.
    const BridgeReply over = (bridge_.get()->*c.method)(bytesOf(c.validJSON, boundedXPCPayloadLimit + 1));
    EXPECT_EQ(over, BridgeReply::failure(c.refusal));
    const BridgeReply at = (bridge_.get()->*c.method)(bytesOf(c.validJSON, boundedXPCPayloadLimit));
    // The message may be absent or tell of another failure; only the size refusal is ruled out
    // here.
    EXPECT_NE(at.message, c.refusal);
    EXPECT_EQ(at.data.has_value(), c.decodedSucceeds);
  }
}

TEST_F(OstrelBridgeTest, ApprovedPlansAreNeverExecuted) {
  EXPECT_EQ(bridge_->approvedActionPlanReply(bytesOf(envelopeJSON())),
            BridgeReply::failure("Ostrel is transport-only; Korvane.app owns execution authority."));
  // With no plan in it, the envelope fails to decode. The message must name the plan and differ
  // from the fixed refusal, which shows that the payload is parsed before it is refused.
  const BridgeReply malformed = bridge_->approvedActionPlanReply(bytesOf(R"({"requestedAt":1})"));
  EXPECT_FALSE(malformed.data);
  ASSERT_TRUE(malformed.message);
  EXPECT_NE(*malformed.message, localizedDescription(OstrelError::authorityUnavailable));
  EXPECT_NE(malformed.message->find("plan"), std::string::npos) << *malformed.message;
}

TEST_F(OstrelBridgeTest, MutationsGoToTheBrokerAndAlwaysAnswerAResponse) {
  // The authority says no, yet the reply carries data: a rejected mutation is an answer from the
  // broker, not a failure of the bridge.
  const BridgeReply reply = bridge_->workspaceMutationReply(bytesOf(json::encode(kivo::testing::sampleRequest())));
  ASSERT_TRUE(reply.data);
  EXPECT_FALSE(reply.message);
  const auto response = json::decode<kivo::WorkspaceMutationResponse>(reply.data->view());
  EXPECT_EQ(response.requestID, kivo::testing::sampleRequest().requestID);
  EXPECT_EQ(response.outcome, kivo::WorkspaceMutationOutcome::rejected);

  // Cut off before the closing brace, so decoding fails and the broker is not called.
  const BridgeReply malformed = bridge_->workspaceMutationReply(bytesOf("{\"schemaVersion\":1"));
  EXPECT_FALSE(malformed.data);
  EXPECT_TRUE(malformed.message && !malformed.message->empty());
}

TEST_F(OstrelBridgeTest, MutationCancellationsAreRecordedAndAccepted) {
  const BridgeReply reply = bridge_->workspaceMutationCancellationReply(bytesOf(kCancellationV1));
  ASSERT_TRUE(reply.data);
  // Compared as text, which pins the key order and the absence of further keys as well as the
  // values.
  EXPECT_EQ(reply.data->view(), R"({"schemaVersion":1,"requestID":"11111111-2222-4333-8444-555555555555",)"
                                R"("cancellationID":"44444444-5555-4666-8777-888888888888","accepted":true})");
  EXPECT_TRUE(
      registry_.state(uuid("11111111-2222-4333-8444-555555555555"), uuid("44444444-5555-4666-8777-888888888888"))
          .pending)
      << "a cancellation for a request not yet seen is remembered";

  std::string v2 = kCancellationV1;
  // The 17 characters replaced are the quoted key (15), the colon and the digit.
  v2.replace(v2.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
  EXPECT_EQ(bridge_->workspaceMutationCancellationReply(bytesOf(v2)),
            BridgeReply::failure("Unsupported workspace mutation schema."));
  // The version is right but both IDs are absent, so this failure comes from decoding and not from
  // the version check.
  const BridgeReply missing = bridge_->workspaceMutationCancellationReply(bytesOf(R"({"schemaVersion":1})"));
  EXPECT_FALSE(missing.data);
  EXPECT_TRUE(missing.message);
}

TEST_F(OstrelBridgeTest, PlanCancellationsReadTheJournal) {
  const auto request = [](const support::Uuid& cancellationID) {
    return bytesOf(json::encode(RunnerProcessCancellationRequest{.planID = kPlanID, .cancellationID = cancellationID}));
  };
  // No journal has been written yet, so the receipt says notFound, though the reply itself is a
  // success.
  const BridgeReply missing = bridge_->planCancellationReply(request(sampleLease().cancellationID));
  ASSERT_TRUE(missing.data);
  EXPECT_EQ(json::decode<RunnerProcessCancellationResponse>(missing.data->view()).receipt.accepted,
            RunnerCancellationAcceptance::notFound);

  // Written after the bridge was built: the same request now finds the plan, so the store must
  // read the file at the time of the call.
  writeJournal(sampleJournal());
  const BridgeReply found = bridge_->planCancellationReply(request(sampleLease().cancellationID));
  ASSERT_TRUE(found.data);
  const auto response = json::decode<RunnerProcessCancellationResponse>(found.data->view());
  EXPECT_EQ(response.receipt, OstrelExecutor::transportOnlyReceipt(sampleLease()));
  EXPECT_EQ(response.requestedCancellationID, sampleLease().cancellationID);

  EXPECT_FALSE(bridge_->planCancellationReply(bytesOf(R"({"planID":"nope"})")).data);
}

TEST_F(OstrelBridgeTest, ProbeRepliesDataOrNothing) {
  EXPECT_FALSE(bridge_->codexProbeReply());
  probed_ =
      CodexRuntimeProbeResponse{.executablePath = "/usr/local/bin/codex", .version = "", .kivoMCPAvailable = false};
  // The codec writes each slash with a backslash before it, hence the escapes in the raw string.
  // An empty version keeps its key.
  EXPECT_EQ(
      bridge_->codexProbeReply(),
      Bytes::fromString(R"({"executablePath":"\/usr\/local\/bin\/codex","version":"","kivoMCPAvailable":false})"));
  // The exception stays inside codexProbeReply and gives the same empty answer as a probe that
  // found nothing.
  probed_->executablePath = "throw";
  EXPECT_FALSE(bridge_->codexProbeReply());
}

TEST_F(OstrelBridgeTest, TheProtocolMethodsAnswerExactlyOnce) {
  using DataAnswer = std::pair<std::optional<Bytes>, std::optional<std::string>>;
  // Works for methods that answer before they return and for those that answer from the pool. The
  // promise and the counter are shared because a pool task can still hold the callback when this
  // lambda returns.
  const auto call = [&](auto method, std::string payload) {
    auto answered = std::make_shared<std::promise<DataAnswer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    (bridge_.get()->*method)(Bytes::fromString(payload),
                             [answered, count](std::optional<Bytes> data, std::optional<std::string> message) {
                               // Only the first answer sets the promise, since a second set_value
                               // would throw; a repeat just raises the count. The count rises
                               // before the promise is set, so it is at least 1 once the future is
                               // ready.
                               if (++*count == 1) answered->set_value({std::move(data), std::move(message)});
                             });
    DataAnswer answer = answered->get_future().get();
    EXPECT_EQ(count->load(), 1);
    return answer;
  };
  EXPECT_EQ(call(&OstrelBridge::executeApprovedActionPlan, envelopeJSON()).second,
            "Ostrel is transport-only; Korvane.app owns execution authority.");
  EXPECT_TRUE(call(&OstrelBridge::executeWorkspaceMutation, json::encode(kivo::testing::sampleRequest())).first);
  EXPECT_TRUE(call(&OstrelBridge::cancelWorkspaceMutation, kCancellationV1).first);
  EXPECT_TRUE(call(&OstrelBridge::cancelApprovedActionPlan,
                   json::encode(RunnerProcessCancellationRequest{.planID = kPlanID, .cancellationID = kPlanID}))
                  .first);

  std::optional<bool> pong;
  // The callback runs before ping returns, so it may capture a local by reference and the result
  // can be read on the next line.
  bridge_->ping([&](bool value) { pong = value; });
  EXPECT_EQ(pong, true);
  int probeAnswers = 0;
  bridge_->probeCodexRuntime([&](std::optional<Bytes> data) {
    ++probeAnswers;
    EXPECT_FALSE(data);
  });
  EXPECT_EQ(probeAnswers, 1);
}

TEST_F(OstrelBridgeTest, ConcurrentCallersShareTheRegistryAndTheJournals) {
  writeJournal(sampleJournal());
  const std::string planCancellation =
      json::encode(RunnerProcessCancellationRequest{.planID = kPlanID, .cancellationID = sampleLease().cancellationID});
  constexpr int kCallers = 2;
  constexpr int kCallsEach = 20;
  std::vector<std::thread> callers;
  // Both inner lists exist before a thread starts, and each caller appends only to its own, so the
  // answers need no lock.
  std::vector<std::vector<BridgeReply>> answers(kCallers);
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      for (int i = 0; i < kCallsEach; ++i) {
        // Gives each call its own request ID: caller 0 uses the endings 10000 to 10019 and caller
        // 1 uses 10100 to 10119. Seven zeros and these five digits fill the last group of twelve.
        const std::string requestID = "00000000-0000-4000-8000-0000000" + std::to_string(10000 + caller * 100 + i);
        const std::string cancellation = R"({"schemaVersion":1,"requestID":")" + requestID +
                                         R"(","cancellationID":"44444444-5555-4666-8777-888888888888"})";
        answers[caller].push_back(bridge_->workspaceMutationCancellationReply(bytesOf(cancellation)));
        answers[caller].push_back(bridge_->planCancellationReply(bytesOf(planCancellation)));
      }
    });
  }
  // The answers are read only after both threads have ended.
  for (std::thread& caller : callers) caller.join();
  for (const auto& list : answers) {
    for (const BridgeReply& answer : list) EXPECT_TRUE(answer.data) << answer.message.value_or("");
  }
  // Two callers with 20 distinct request IDs each must leave 40 pending entries; one lost update
  // would lower the count.
  EXPECT_EQ(registry_.pendingCount(), static_cast<std::size_t>(kCallers * kCallsEach))
      << "both callers' cancellations are in the one registry";
  // Each round appends the mutation reply and then the plan reply, so index 1 is a caller's first
  // plan cancellation.
  EXPECT_EQ(answers[0][1], answers[1][1]) << "both callers read the same lease";
}

}  // namespace
}  // namespace ostrel
