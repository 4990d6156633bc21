/*
 * Checks the journal records: their JSON form, which input is refused and at what path, whether a
 * journal belongs to a plan, and the text of the persistence error. Apart from one literal text,
 * the decoding cases take a complete sample as a JSON tree, change one place in it and decode the
 * result. The plan test edits a fresh sample for each case instead. The samples and tree helpers
 * come from the shared test support, so a change to a sample also changes what is covered here.
 */
#include "KivoProtocol/runner/execution_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

using namespace kivo::runner::testing;

TEST(ExecutionJournalEnums, RawValuesInCaseOrder) {
  const auto outcome = support::json::allCases<ActionEffectEvidenceOutcome>();
  // Asserted rather than expected, so that a shorter list ends the test before outcome[3] reads
  // past its end.
  ASSERT_EQ(outcome.size(), 4u);
  EXPECT_EQ(support::json::rawValue(outcome[3]), "unknown");
  EXPECT_EQ(support::json::rawValue(ActionEffectVerificationAuthority::korvaneVerifier), "korvaneVerifier");
  EXPECT_EQ(support::json::rawValue(ActionStepExecutionResult::Status::failure), "failure");
  EXPECT_EQ(support::json::rawValue(ExecutionJournalPersistencePhase::afterConsequence), "afterConsequence");
}

TEST(ExecutionJournalCoding, RoundTripsEveryRecord) {
  const ExecutionJournal journal = sampleJournal();
  EXPECT_EQ(support::json::decode<ExecutionJournal>(support::json::encode(journal)), journal);
  // A round trip would still pass if encoding and decoding agreed on a wrong key, so one nested
  // value is also read through its literal key names.
  const Value json = toValue(journal);
  EXPECT_EQ(
      *json.find("stepResults")->asArray()->at(0).find("effectEvidence")->find("runSpace")->find("phase")->asString(),
      "passed");
}

TEST(ExecutionJournalCoding, DecodingCases) {
  const Value full = toValue(sampleJournal());
  const auto journal = [&](const Value& json) { return fromValue<ExecutionJournal>(json); };

  // An empty stepResults is accepted, while leaving the key out is refused further down;
  // runnerLease may be null or absent.
  EXPECT_TRUE(journal(replacing(full, {"stepResults"}, Value(Value::Array{}))).stepResults.empty());
  EXPECT_FALSE(journal(replacing(full, {"runnerLease"}, Value())).runnerLease);
  EXPECT_FALSE(journal(without(full, {"runnerLease"})).runnerLease);
  // The journal's own status is plain text, so "failed" decodes here. A step's status is an enum
  // whose raw value is "failure", which is why the same word is refused there.
  EXPECT_EQ(journal(replacing(full, {"status"}, Value("failed"))).status, "failed");
  EXPECT_EQ(journal(replacing(full, {"futureKey"}, Value(Value::Array{}))), sampleJournal());

  EXPECT_TRUE(
      failsToDecode<ExecutionJournal>(without(full, {"stepResults"}), DecodingErrorKind::keyNotFound, "stepResults"));
  EXPECT_TRUE(failsToDecode<ExecutionJournal>(
      R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8","startedAt":0,"status":"ok","stepResults":[)"
      R"({"id":"88888888-9999-4AAA-BBBB-CCCCCCCCCCCC","stepIndex":0,"stepSummary":"s","status":"failed",)"
      R"("message":"m","startedAt":0,"endedAt":1}]})",
      DecodingErrorKind::dataCorrupted, "stepResults[0].status"));
  EXPECT_TRUE(failsToDecode<ExecutionJournal>(replacing(full, {"runnerLease", "state"}, Value("Running")),
                                              DecodingErrorKind::dataCorrupted, "runnerLease.state"));
}

TEST(ExecutionJournalCoding, EffectEvidenceCases) {
  const Value full = toValue(sampleEvidence());
  EXPECT_EQ(fromValue<ActionEffectEvidence>(full), sampleEvidence());
  EXPECT_FALSE(fromValue<ActionEffectEvidence>(replacing(full, {"runSpace"}, Value())).runSpace);
  // Raw values must match exactly: "korvaneVerifier" is the accepted spelling, so its snake_case
  // variant counts as corrupt data.
  EXPECT_TRUE(failsToDecode<ActionEffectEvidence>(replacing(full, {"verificationAuthority"}, Value("korvane_verifier")),
                                                  DecodingErrorKind::dataCorrupted, "verificationAuthority"));
  EXPECT_TRUE(failsToDecode<ActionEffectEvidence>(replacing(full, {"effect"}, Value("localReversibleChange")),
                                                  DecodingErrorKind::dataCorrupted, "effect"));
  // 2,147,483,648 is 2^31, one more than a signed 32-bit integer holds; it must be refused, not
  // wrapped to a negative exit code.
  EXPECT_TRUE(
      failsToDecode<ActionEffectEvidence>(replacing(full, {"processExitCode"}, Value(std::int64_t{2'147'483'648})),
                                          DecodingErrorKind::dataCorrupted, "processExitCode"));
  EXPECT_TRUE(failsToDecode<ActionEffectEvidence>(without(full, {"runSpace", "phase"}), DecodingErrorKind::keyNotFound,
                                                  "runSpace.phase"));

  ActionEffectEvidence otherRunSpace = sampleEvidence();
  // Moves one nested date by a second, so equality has to compare what the optional holds and not
  // just whether it is set.
  otherRunSpace.runSpace->updatedAt = otherRunSpace.runSpace->updatedAt.addingTimeInterval(1);
  EXPECT_NE(otherRunSpace, sampleEvidence());
}

TEST(ExecutionJournalBelongs, ChecksEveryPlanReference) {
  struct Case {
    const char* name;
    std::function<void(ExecutionJournal&)> change;
    bool belongs;
  };
  // The edits dereference the receipt, the lease and the first step's response, so sampleJournal()
  // must keep these set and naming kPlanID. Each false case changes a single reference, which
  // shows that one mismatch is enough.
  const std::vector<Case> cases = {
      {"everything names the plan", [](ExecutionJournal&) {}, true},
      {"journal names another plan", [](ExecutionJournal& j) { j.planID = kOtherPlanID; }, false},
      {"receipt names another plan", [](ExecutionJournal& j) { j.runnerCancellationReceipt->planID = kOtherPlanID; },
       false},
      {"one mutation response names another plan",
       [](ExecutionJournal& j) { j.stepResults[0].workspaceMutationResponse->planID = kOtherPlanID; }, false},
      {"lease names another plan", [](ExecutionJournal& j) { j.runnerLease->planID = kOtherPlanID; }, false},
      {"no receipt, no lease, no responses",
       [](ExecutionJournal& j) {
         // Absent records must not count as mismatches; the journal's own planID still names the
         // plan.
         j.runnerCancellationReceipt.reset();
         j.runnerLease.reset();
         j.stepResults[0].workspaceMutationResponse.reset();
       },
       true},
  };
  for (const Case& c : cases) {
    ExecutionJournal journal = sampleJournal();
    c.change(journal);
    EXPECT_EQ(journal.belongs(kPlanID), c.belongs) << c.name;
  }
}

TEST(ExecutionJournalPersistenceErrorText, DescriptionsAndEquality) {
  const auto before =
      ExecutionJournalPersistenceError::failed(kPlanID, ExecutionJournalPersistencePhase::beforeConsequence);
  const auto after =
      ExecutionJournalPersistenceError::failed(kPlanID, ExecutionJournalPersistencePhase::afterConsequence);
  // The phase picks the advice: before the consequence nothing was attempted, after it the outcome
  // must be reconciled before a retry.
  EXPECT_EQ(before.description(),
            "Action journal could not be durably initialized before execution (plan "
            "0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8); no consequence was attempted.");
  EXPECT_EQ(std::string(after.what()),
            "Action journal could not be durably saved after execution (plan "
            "0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8); reconciliation is required before retrying.");
  EXPECT_NE(before, after);
  EXPECT_EQ(after,
            ExecutionJournalPersistenceError::failed(kPlanID, ExecutionJournalPersistencePhase::afterConsequence));
}

}  // namespace
}  // namespace kivo::runner
