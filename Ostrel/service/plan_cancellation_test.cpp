/*
 * Runs OstrelExecutor::cancel() against real journal files in a scratch directory. Each test
 * writes a journal, or leaves it missing or broken, then sends a request and compares the receipt
 * with the sample lease. The table test also compares the file's bytes before and after, to show
 * that answering does not write to the journal.
 */
#include "Ostrel/service/plan_cancellation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::runner::ExecutionJournal;
using kivo::runner::ExecutionJournalStore;
using kivo::runner::RunnerCancellationAcceptance;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using kivo::runner::RunnerCancellationReceipt;
using kivo::runner::RunnerCancellationRequester;
using kivo::runner::RunnerCancellationRetry;
using kivo::runner::RunnerCancellationUnderlyingWork;
using kivo::runner::RunnerLeaseRecord;
using kivo::runner::RunnerLeaseState;
using kivo::runner::RunnerProcessCancellationRequest;
using kivo::runner::RunnerProcessCancellationResponse;
using kivo::runner::testing::kPlanID;
using kivo::runner::testing::sampleJournal;
using kivo::runner::testing::sampleLease;

namespace {

using namespace kivo::runner::testing;
namespace stdfs = std::filesystem;

// Holds one executor over one journal directory. Tests change what the executor sees by rewriting
// the file, never by replacing the executor.
class PlanCancellationTest : public ::testing::Test {
 protected:
  // This must be the path the store itself derives from a plan identifier. If the two drifted
  // apart, the tests that expect a recorded lease would get not found instead.
  stdfs::path journalPath(const support::Uuid& planID = kPlanID) const {
    return stdfs::path(scratch_.path()) / "journals" / (planID.string() + ".json");
  }
  void writeJournalText(const std::string& text) {
    stdfs::create_directories(journalPath().parent_path());
    // Truncating lets one table case replace the journal of the case before. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before cancel() reads
    // the file.
    std::ofstream(journalPath(), std::ios::binary | std::ios::trunc) << text;
  }
  void writeJournal(const ExecutionJournal& journal) { writeJournalText(support::json::encode(journal)); }
  std::string journalBytes() const {
    // Binary mode keeps the comparison exact, with no translation of line ends.
    std::ifstream in(journalPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RunnerProcessCancellationResponse cancel(const RunnerProcessCancellationRequest& request) const {
    return executor_.cancel(request);
  }

  // Must stay declared before executor_: members are initialized in declaration order, and the
  // executor's store takes its directory from here.
  platform::fs::testing::ScratchDir scratch_;
  // The null collaborators are enough because cancel() touches nothing but the journal store.
  OstrelExecutor executor_{nullptr, nullptr,
                           std::make_shared<const ExecutionJournalStore>(stdfs::path(scratch_.path()) / "journals"),
                           nullptr, nullptr};
  const RunnerLeaseRecord lease_ = sampleLease();
  const support::Uuid otherID_ = uuid("DDDDDDDD-EEEE-4FFF-8000-111111111111");
};

// The journal directory does not even exist here. Lease identifier and generation 41 are made up
// by the request, so finding them in the receipt proves that they are echoed and not read from a
// record.
TEST_F(PlanCancellationTest, NoJournalGivesTheNotFoundReceipt) {
  const RunnerProcessCancellationRequest request{.planID = kPlanID,
                                                 .cancellationID = lease_.cancellationID,
                                                 .leaseID = otherID_,
                                                 .generation = 41,
                                                 .requestedBy = RunnerCancellationRequester::cli};
  const RunnerProcessCancellationResponse response = cancel(request);
  EXPECT_EQ(response.requestedCancellationID, request.cancellationID);
  EXPECT_EQ(response.receipt, (RunnerCancellationReceipt{.planID = kPlanID,
                                                         .leaseID = otherID_,
                                                         .generation = 41,
                                                         .revision = 0,
                                                         .accepted = RunnerCancellationAcceptance::notFound,
                                                         .leaseState = RunnerLeaseState::retired,
                                                         .underlyingWork = RunnerCancellationUnderlyingWork::unknown,
                                                         .cleanup = RunnerCancellationCleanup::unresolved,
                                                         .effect = RunnerCancellationEffect::unknown,
                                                         .retry = RunnerCancellationRetry::blockedUntilReconciled,
                                                         .nextAction = std::string(kNotFoundNextAction)}));

  // Leaves lease identifier and generation empty to reach the fallbacks: generation 0 and a random
  // lease identifier.
  const RunnerProcessCancellationRequest bare{.planID = kPlanID, .cancellationID = lease_.cancellationID};
  const RunnerCancellationReceipt first = cancel(bare).receipt;
  const RunnerCancellationReceipt second = cancel(bare).receipt;
  EXPECT_EQ(first.generation, 0u);
  EXPECT_NE(first.leaseID, second.leaseID) << "without a lease identifier each answer gets a fresh one";
}

// Covers the outcomes for requests that differ from the recorded lease in one respect at a time.
// The sample lease has generation 3 and an already requested cancellation, which is why the
// matching cases expect durable acceptance.
TEST_F(PlanCancellationTest, ReceiptTableAgainstARecordedLease) {
  struct Case {
    const char* name;
    std::optional<ExecutionJournal> journal;  // nothing: corrupt file
    RunnerProcessCancellationRequest request;
    RunnerCancellationAcceptance accepted;
  };
  const support::Uuid cancellationID = lease_.cancellationID;
  ExecutionJournal withoutLease = sampleJournal();
  // A journal that loads but holds no lease must be answered like a missing one.
  withoutLease.runnerLease.reset();
  const Case cases[] = {
      {"journal without a lease",
       withoutLease,
       {.planID = kPlanID, .cancellationID = cancellationID},
       RunnerCancellationAcceptance::notFound},
      {"another cancellation",
       sampleJournal(),
       {.planID = kPlanID, .cancellationID = otherID_, .leaseID = lease_.leaseID, .generation = lease_.generation},
       RunnerCancellationAcceptance::notFound},
      {"corrupt journal",
       std::nullopt,
       {.planID = kPlanID, .cancellationID = cancellationID},
       RunnerCancellationAcceptance::notFound},
      {"another lease",
       sampleJournal(),
       {.planID = kPlanID, .cancellationID = cancellationID, .leaseID = otherID_},
       RunnerCancellationAcceptance::staleGeneration},
      {"another generation",
       sampleJournal(),
       {.planID = kPlanID, .cancellationID = cancellationID, .leaseID = lease_.leaseID, .generation = 2},
       RunnerCancellationAcceptance::staleGeneration},
      {"matching lease",
       sampleJournal(),
       {.planID = kPlanID, .cancellationID = cancellationID, .leaseID = lease_.leaseID, .generation = 3},
       RunnerCancellationAcceptance::durable},
      {"identifiers only",
       sampleJournal(),
       {.planID = kPlanID, .cancellationID = cancellationID},
       RunnerCancellationAcceptance::durable},
  };
  // The cases share one file, so each writes its own journal before asking.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.journal) {
      writeJournal(*c.journal);
    } else {
      // The text breaks off after a key, so it cannot be parsed. The request must still be
      // answered, as not found, and not fail with an exception.
      writeJournalText("{\"planID\":");
    }
    const std::string before = journalBytes();
    const RunnerProcessCancellationResponse response = cancel(c.request);
    const RunnerCancellationReceipt& receipt = response.receipt;
    EXPECT_EQ(response.requestedCancellationID, c.request.cancellationID);
    EXPECT_EQ(receipt.accepted, c.accepted);
    EXPECT_EQ(receipt.cleanup, RunnerCancellationCleanup::unresolved);
    EXPECT_EQ(receipt.effect, RunnerCancellationEffect::unknown);
    EXPECT_EQ(receipt.retry, RunnerCancellationRetry::blockedUntilReconciled);
    // Without a usable lease the state and revision are fixed values. In the other outcomes they
    // must come from the record, even where the request named another lease or generation.
    if (c.accepted == RunnerCancellationAcceptance::notFound) {
      EXPECT_EQ(receipt.leaseState, RunnerLeaseState::retired);
      EXPECT_EQ(receipt.revision, 0u);
      EXPECT_EQ(receipt.nextAction, kNotFoundNextAction);
    } else {
      EXPECT_EQ(receipt.planID, lease_.planID);
      EXPECT_EQ(receipt.leaseID, lease_.leaseID);
      EXPECT_EQ(receipt.generation, lease_.generation);
      EXPECT_EQ(receipt.revision, lease_.revision);
      EXPECT_EQ(receipt.leaseState, lease_.state);
      // Holds for the matching cases too, because the sample lease is past the prepared state.
      EXPECT_EQ(receipt.underlyingWork, RunnerCancellationUnderlyingWork::unknown);
    }
    if (c.accepted == RunnerCancellationAcceptance::staleGeneration) {
      EXPECT_EQ(receipt.nextAction, kStaleNextAction);
    }
    if (c.accepted == RunnerCancellationAcceptance::durable) {
      // Spelled out instead of built from the prefix constant, so a change to the wording, the
      // identifier's upper case or the final period shows up here.
      EXPECT_EQ(receipt.nextAction,
                "Ostrel is transport-only; the app authority must persist and execute cancellation for request "
                "66666666-7777-4888-9999-AAAAAAAAAAAA.");
    }
    EXPECT_EQ(journalBytes(), before) << "answering leaves the journal as it was";
  }
}

// Covers the two branches the table cannot reach with the sample lease: a cancellation not yet
// recorded as requested, which gives non-durable acceptance, and a prepared lease, whose work has
// not started.
TEST_F(PlanCancellationTest, TransportOnlyReceiptReflectsTheLeaseState) {
  RunnerLeaseRecord lease = sampleLease();
  lease.state = RunnerLeaseState::prepared;
  lease.cancellation.requested = false;
  ExecutionJournal journal = sampleJournal();
  journal.runnerLease = lease;
  writeJournal(journal);
  const RunnerCancellationReceipt receipt = cancel({.planID = kPlanID, .cancellationID = lease.cancellationID}).receipt;
  EXPECT_EQ(receipt.accepted, RunnerCancellationAcceptance::nonDurable);
  EXPECT_EQ(receipt.underlyingWork, RunnerCancellationUnderlyingWork::notStarted);
  EXPECT_EQ(receipt.leaseState, RunnerLeaseState::prepared);
  // Building the receipt straight from the lease must give the same result, which also shows that
  // these fields survive being written to the journal and loaded again.
  EXPECT_EQ(OstrelExecutor::transportOnlyReceipt(lease), receipt);
}

}  // namespace
}  // namespace ostrel
