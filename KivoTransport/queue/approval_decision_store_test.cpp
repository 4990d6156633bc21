/*
 * Runs the approval store against a defaults document in a scratch directory and checks both what
 * its calls return and what they leave under the store's keys. The fixture gives each test its own
 * directory, suite, clock and store, so no queue carries over from one test to the next. Times are
 * passed in as offsets from one base instant, which lets the tests hit retention and retry limits
 * exactly. Raw bytes put straight into the suite stand for documents the store cannot read, and
 * the suite is queried directly wherever a key must be gone, kept or unchanged.
 */
#include "KivoTransport/queue/approval_decision_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Platform/defaults/defaults_locations.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace kivo::transport {
namespace {

using platform::defaults::DefaultsValue;
using platform::defaults::UserDefaults;
using support::Date;
using support::Uuid;
using Store = KivoApprovalDecisionStore;
using IDs = std::vector<std::string>;

// Base instant for the offsets below. The manual clock starts here too and no test moves it, so
// ages come from the dates passed to each call.
constexpr Date kNow = Date::fromTimeIntervalSinceReferenceDate(790000000);
constexpr std::string_view kGroup = "group.com.velmora.korvane";

Date at(double offset) { return kNow.addingTimeInterval(offset); }

KivoPlatformApprovalResolution resolution(std::string id, bool approve) {
  return {std::move(id), approve, std::nullopt, KivoApprovalDecisionSource::kivoHubInbox,
          KivoApprovalConfirmation::explicit_};
}

class ApprovalStoreTest : public ::testing::Test {
 protected:
  // Used for both the suite's document and the store's lock place, so the two resolve under the
  // same scratch directory.
  platform::appgroup::StandardDirectories directories() const {
    platform::appgroup::StandardDirectories dirs;
    dirs.home = scratch.path();
    dirs.userData = scratch / "data";
    return dirs;
  }
  std::unique_ptr<Store> makeStore() {
    // The lambdas capture the fixture, so a store made here must not outlive it. Stores from
    // repeated calls share one suite and one clock.
    KivoQueueLockPlace place{std::string(kGroup), [] { return false; }, [this] { return directories(); },
                             [this] { return scratch / "runtime"; }};
    return std::make_unique<Store>(suite, Store::Environment{&clock, place});
  }
  // A failed ASSERT in this helper returns only from the helper; the calling test carries on.
  void storeBytes(std::string_view key, std::string_view bytes) {
    ASSERT_TRUE(suite->set(key, DefaultsValue(support::Bytes::fromString(bytes))));
  }

  // Declaration order matters: the suite's initializer reads `scratch` through directories(), and
  // makeStore() needs `scratch`, `clock` and `suite` already built. Destruction runs in reverse,
  // so the store goes first.
  platform::fs::testing::ScratchDir scratch;
  support::ManualClock clock{kNow};
  std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>(
      *platform::defaults::DefaultsLocations{directories(), "test"}.suiteDocument(kGroup));
  std::unique_ptr<Store> store = makeStore();
};

TEST_F(ApprovalStoreTest, ReviewsAreTrimmedUniqueBoundedAndAged) {
  // A blank id must not even create the key.
  store->stageInAppReview(" \n\t ", kNow);
  EXPECT_FALSE(suite->object(Store::stagedReviewQueueKey));
  // Trimming makes "  a  " and "a" the same id, so the third call moves the first entry behind "b"
  // instead of adding one.
  store->stageInAppReview("  a  ", at(0));
  store->stageInAppReview("b", at(1));
  store->stageInAppReview("a", at(2));
  EXPECT_EQ(store->stagedInAppReviewIDs(at(2)), (IDs{"b", "a"}));

  // With "b" and "a" already queued this makes 34 entries for 32 places; the two oldest fall out
  // and "r0" becomes the first.
  for (int i = 0; i < 32; ++i) store->stageInAppReview("r" + std::to_string(i), at(3 + i));
  const IDs ids = store->stagedInAppReviewIDs(at(40));
  ASSERT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids.front(), "r0");
  EXPECT_EQ(ids.back(), "r31");

  struct Case {
    double age;
    bool kept;
  };
  // The retention limit is inclusive: an age of 604800 stays and 604801 goes. An entry staged 5
  // seconds after `now` is kept as well.
  for (const Case c : {Case{604800, true}, Case{604801, false}, Case{-5, true}}) {
    suite->remove(Store::stagedReviewQueueKey);
    store->stageInAppReview("old", kNow);
    EXPECT_EQ(store->stagedInAppReviewIDs(at(c.age)), c.kept ? IDs{"old"} : IDs{}) << c.age;
    EXPECT_EQ(suite->object(Store::stagedReviewQueueKey).has_value(), c.kept)
        << c.age;  // the pruned queue is written back
  }
}

TEST_F(ApprovalStoreTest, LegacyReviewIsMigratedOnceAndUnreadableQueuesAreDropped) {
  // The legacy value is a bare string without a time, so the migrated entry takes the time of the
  // read, at(10).
  ASSERT_TRUE(suite->set(Store::legacyStagedReviewKey, DefaultsValue(" legacy ")));
  EXPECT_EQ(store->stagedInAppReviewIDs(at(10)), IDs{"legacy"});
  EXPECT_FALSE(suite->object(Store::legacyStagedReviewKey));
  // A legacy id that is already queued adds no second entry and does not refresh the first: the
  // stored time is still at(10) after a read at(20).
  ASSERT_TRUE(suite->set(Store::legacyStagedReviewKey, DefaultsValue("legacy")));
  EXPECT_EQ(store->stagedInAppReviewIDs(at(20)), IDs{"legacy"});
  // Decoded from the stored bytes because the store's review calls return ids without their times.
  const auto stored = support::json::decode<support::json::Value>(suite->data(Store::stagedReviewQueueKey)->view());
  const support::json::Value& stagedAt = *stored.find("entries")->asArray()->at(0).find("stagedAt");
  EXPECT_EQ(support::json::decode<Date>(support::json::encode(stagedAt)), at(10));

  // The third document's entry has both fields, so its version number alone gets it refused; the
  // fourth has the right version but lacks `stagedAt`.
  const std::string_view unreadable[] = {
      "",
      "not json",
      R"({"schemaVersion":1,"entries":[{"approvalID":"x","stagedAt":790000000}]})",
      R"({"schemaVersion":2,"entries":[{"approvalID":"x"}]})",
  };
  for (std::string_view bytes : unreadable) {
    storeBytes(Store::stagedReviewQueueKey, bytes);
    EXPECT_EQ(store->stagedInAppReviewIDs(kNow), IDs{}) << bytes;
    EXPECT_FALSE(suite->object(Store::stagedReviewQueueKey)) << bytes;
  }
}

TEST_F(ApprovalStoreTest, ConsumingTakesWhatThePredicateAccepts) {
  // All three share one time, so the order expected below comes from the order of staging.
  for (const char* id : {"a", "b", "c"}) store->stageInAppReview(id, kNow);
  EXPECT_EQ(store->consumeStagedInAppReviews(kNow, [](const std::string&) { return false; }), IDs{});
  EXPECT_EQ(store->stagedInAppReviewIDs(kNow), (IDs{"a", "b", "c"}));
  EXPECT_EQ(store->consumeStagedInAppReviews(kNow, [](const std::string& id) { return id != "b"; }), (IDs{"a", "c"}));
  EXPECT_EQ(store->stagedInAppReviewIDs(kNow), IDs{"b"});
}

TEST_F(ApprovalStoreTest, RestagingTheSameVerdictKeepsOneEntryAndItsAttempt) {
  const Uuid first = Uuid::random();
  const Uuid request = Uuid::random();
  ASSERT_EQ(store->stageApprovalDecision(resolution("ap-1", true), first, at(0)), first);
  store->markStagedApprovalDecisionAttempted(first, request, at(1));
  auto restaged = resolution(" ap-1 ", true);
  restaged.approvalId = "ap-1";
  restaged.reason = "again";
  // The earlier entry's id comes back and the new random one is discarded. Reason and staging time
  // are replaced while the recorded attempt survives, as checked below. The fractional time makes
  // the reread at the end test date precision.
  EXPECT_EQ(store->stageApprovalDecision(restaged, Uuid::random(), at(2.123456789)), first);
  // The opposite verdict on the same approval is an entry of its own.
  EXPECT_NE(store->stageApprovalDecision(resolution("ap-1", false), Uuid::random(), at(3)), first);
  EXPECT_EQ(store->stageApprovalDecision(resolution(" \n", true), Uuid::random(), at(4)), std::nullopt);

  const auto decisions = store->stagedApprovalDecisions(at(5));
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].resolution.approve, true);
  EXPECT_EQ(decisions[0].resolution.reason, "again");
  EXPECT_EQ(decisions[0].stagedAt, at(2.123456789));
  EXPECT_EQ(decisions[0].requestID, request);
  EXPECT_EQ(decisions[0].lastAttemptAt, at(1));
  EXPECT_EQ(decisions[1].resolution.approve, false);

  // A fresh store on the same suite reads the same values back, dates exactly.
  EXPECT_EQ(makeStore()->stagedApprovalDecisions(at(5)), decisions);
}

TEST_F(ApprovalStoreTest, DeliveryCycleOfAStagedDecision) {
  const Uuid id = Uuid::random();
  const Uuid request = Uuid::random();
  store->stageApprovalDecision(resolution("ap", true), id, kNow);
  // An entry with no attempt yet has no delay to wait out.
  EXPECT_TRUE(store->stagedApprovalDecisions(kNow)[0].isReadyForDelivery(kNow, Store::stagedDecisionRetryDelay));
  store->markStagedApprovalDecisionAttempted(id, request, at(10));
  // An attempt at 10 plus the 15 second delay makes the entry ready from exactly 25 on; 24.9 is
  // too early.
  const KivoStagedApprovalDecision attempted = store->stagedApprovalDecisions(at(10))[0];
  EXPECT_FALSE(attempted.isReadyForDelivery(at(24.9), Store::stagedDecisionRetryDelay));
  EXPECT_TRUE(attempted.isReadyForDelivery(at(25), Store::stagedDecisionRetryDelay));

  // A failure reported for another request changes nothing, so a late report cannot clear the
  // current attempt.
  store->markStagedApprovalDecisionFailed(id, Uuid::random(), at(11));
  EXPECT_EQ(store->stagedApprovalDecisions(at(11))[0].requestID, request);
  // The matching failure clears the request but leaves the attempt time at 10, not 12, so the
  // retry delay still counts from the attempt.
  store->markStagedApprovalDecisionFailed(id, request, at(12));
  EXPECT_EQ(store->stagedApprovalDecisions(at(12))[0].requestID, std::nullopt);
  EXPECT_EQ(store->stagedApprovalDecisions(at(12))[0].lastAttemptAt, at(10));

  store->markStagedApprovalDecisionAttempted(id, request, at(13));
  // A mismatched request id removes nothing; without one, the entry's id is enough.
  store->acknowledgeStagedApprovalDecision(id, Uuid::random());
  EXPECT_EQ(store->stagedApprovalDecisions(at(13)).size(), 1u);
  store->acknowledgeStagedApprovalDecision(id, std::nullopt);
  EXPECT_TRUE(store->stagedApprovalDecisions(at(13)).empty());
  // Removing the last entry removes the key instead of storing an empty queue.
  EXPECT_FALSE(suite->object(Store::stagedDecisionQueueKey));
}

TEST_F(ApprovalStoreTest, DecisionQueueIsBoundedAgedAndDroppedWhenUnreadable) {
  // The 33rd entry pushes out "ap0", leaving "ap1", staged at(1), as the oldest.
  for (int i = 0; i < 33; ++i)
    store->stageApprovalDecision(resolution("ap" + std::to_string(i), true), Uuid::random(), at(i));
  auto decisions = store->stagedApprovalDecisions(at(33));
  ASSERT_EQ(decisions.size(), 32u);
  EXPECT_EQ(decisions.front().resolution.approvalId, "ap1");
  // "ap1" is exactly 604800 seconds old here and stays; one second later it is dropped, while
  // "ap2" has just reached the limit.
  EXPECT_EQ(store->stagedApprovalDecisions(at(604801)).size(), 32u);
  EXPECT_EQ(store->stagedApprovalDecisions(at(604802)).size(), 31u);

  const std::string_view unreadable[] = {
      "",
      "[]",
      R"({"schemaVersion":2,"entries":[]})",
      R"({"schemaVersion":1,"entries":[{"id":"nope","resolution":{"approvalId":"a","approve":true},"stagedAt":1}]})",
  };
  for (std::string_view bytes : unreadable) {
    storeBytes(Store::stagedDecisionQueueKey, bytes);
    EXPECT_TRUE(store->stagedApprovalDecisions(kNow).empty()) << bytes;
    EXPECT_FALSE(suite->object(Store::stagedDecisionQueueKey)) << bytes;
  }
}

TEST_F(ApprovalStoreTest, PendingApprovalsAndInboxFlag) {
  const std::vector<KivoPlatformApprovalSummary> approvals{{"ap-1", "Delete", "rm", "destructive", "pending",
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            kNow, std::nullopt}};
  store->setPendingApprovals(approvals);
  EXPECT_EQ(store->pendingApprovals(), approvals);
  const std::string document = suite->documentPath();
  struct stat before {};
  ASSERT_EQ(::stat(document.c_str(), &before), 0);
  store->setPendingApprovals(approvals);
  struct stat after {};
  ASSERT_EQ(::stat(document.c_str(), &after), 0);
  // Replacing a file gives it a new inode number, so an equal number shows that the second call
  // did not replace the document.
  EXPECT_EQ(before.st_ino, after.st_ino);  // nothing rewritten

  EXPECT_EQ(store->evaluate("ap-1", KivoApprovalDecision::approve, KivoApprovalDecisionSource::kivoHubInbox,
                            KivoApprovalConfirmation::absent),
            KivoApprovalDecisionDisposition::requiresExplicitConfirmation(approvals[0]));
  // "ap-2" is not in the mirrored list, so its explicit confirmation does not help.
  EXPECT_EQ(store->evaluate(resolution("ap-2", true)),
            KivoApprovalDecisionDisposition::unavailable(KivoApprovalDecisionUnavailableReason::notPending));

  // Unlike the queues, an unreadable approval list reads as empty but its bytes stay stored.
  storeBytes(Store::pendingApprovalsKey, "[{\"id\":1}]");
  EXPECT_TRUE(store->pendingApprovals().empty());
  EXPECT_TRUE(suite->data(Store::pendingApprovalsKey));

  EXPECT_FALSE(store->consumeStagedInboxOpen());
  store->stageInboxOpen();
  EXPECT_TRUE(store->consumeStagedInboxOpen());
  EXPECT_FALSE(store->consumeStagedInboxOpen());
}

}  // namespace
}  // namespace kivo::transport
