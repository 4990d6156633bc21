/*
 * Checks the freshness verdicts and their texts with two tables of cases. Verdicts goes through
 * the queue factory and compares the status with the flags and count derived from it; Texts goes
 * through both factories, because the detail wording differs between one approval and a queue.
 * Both tables build their times with at() and their receipts with receipt(), so the numbers in a
 * row are seconds relative to a shared zero point.
 */
#include "KivoProtocol/state/approval_receipt_freshness.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Freshness = KivoApprovalReceiptFreshness;
using Status = Freshness::Status;

// Offsets from one fixed base: 0 is usually the approval, -1 is a second before it. Only the
// differences matter to the comparisons.
support::Date at(double seconds) { return support::Date::fromTimeIntervalSince1970(1700000000 + seconds); }

// Leaving finished empty keeps finishedAt unset, which makes the code under test fall back to the
// start time.
KivoReplayRunSummary receipt(double started, std::optional<double> finished) {
  KivoReplayRunSummary r;
  r.startedAt = at(started);
  if (finished) r.finishedAt = at(*finished);
  return r;
}

// Each row changes the input that should decide the verdict. The first two show that a count below
// 1 wins over dates and receipt, and "no dates" shows that missing dates win over an existing
// receipt.
TEST(ApprovalReceiptFreshness, Verdicts) {
  struct Case {
    const char* name;
    std::int64_t count;
    std::vector<support::Date> dates;
    std::optional<KivoReplayRunSummary> latest;
    Status expected;
  };
  // The time rows trace the comparison: a start at 0 against an approval at 0 is current because
  // equal is not older, a start at -1 is stale, and a start at -10 with a finish at 1 is current
  // because the finish is used. In the last row the newer date stands first, so taking the last
  // element instead of the maximum would give 0 and wrongly pass the receipt finished at 5.
  const Case cases[] = {
      {"count 0", 0, {at(0)}, receipt(0, 5), Status::clear},
      {"negative count", -2, {at(0)}, std::nullopt, Status::clear},
      {"no dates", 2, {}, receipt(0, 5), Status::noApprovalTimestamp},
      {"no receipt", 1, {at(0)}, std::nullopt, Status::noReceipt},
      {"started at the approval", 1, {at(0)}, receipt(0, std::nullopt), Status::currentReceipt},
      {"started a second before", 1, {at(0)}, receipt(-1, std::nullopt), Status::staleReceipt},
      {"finish decides", 1, {at(0)}, receipt(-10, 1), Status::currentReceipt},
      {"newest date decides", 3, {at(10), at(0)}, receipt(0, 5), Status::staleReceipt},
  };
  for (const Case& c : cases) {
    const Freshness f = Freshness::makeForPendingQueue(c.count, c.dates, c.latest);
    // EXPECT_EQ lets the loop go on after a failure, so the case name is needed to tell which row
    // failed.
    EXPECT_EQ(f.status, c.expected) << c.name;
    EXPECT_EQ(f.latestReceiptPredatesApproval, c.expected == Status::staleReceipt) << c.name;
    EXPECT_EQ(f.isCurrent(), c.expected == Status::clear || c.expected == Status::currentReceipt) << c.name;
    // Counts below 1 are stored as 0, so the row with -2 expects 0 here.
    EXPECT_EQ(f.pendingApprovalCount, c.count < 1 ? 0 : c.count) << c.name;
    EXPECT_EQ(f.hasPendingApprovals(), c.count > 0) << c.name;
  }
}

// Compares whole strings, so any change of wording must be made here too. The missing, stale and
// current receipt states appear once per factory, since detail says "this approval" for one and
// "the newest approval" for the other, while summaryLine keeps the same ending for both.
TEST(ApprovalReceiptFreshness, Texts) {
  struct Case {
    Freshness value;
    std::string title, detail, summaryLine, icon;
  };
  const Case cases[] = {
      {Freshness::makeForPendingQueue(0, {}, std::nullopt), "No approvals waiting",
       "No receipts need approval freshness review.", "No approvals waiting.", "checkmark.seal.fill"},
      {Freshness::makeForPendingQueue(2, {}, std::nullopt), "2 approvals waiting",
       "No timestamped approval is available, so review Work before treating any receipt as closure.",
       "2 approvals waiting; no timestamped approval available for receipt freshness.", "hand.raised.fill"},
      {Freshness::makeForApproval(at(0), std::nullopt), "1 approval waiting",
       "No receipt has been recorded for this approval yet.",
       "1 approval waiting; no receipt recorded yet for the pending approval.", "clock.badge.questionmark"},
      {Freshness::makeForPendingQueue(3, {at(0)}, std::nullopt), "3 approvals waiting",
       "No receipt has been recorded for the newest approval yet.",
       "3 approvals waiting; no receipt recorded yet for the pending approval.", "clock.badge.questionmark"},
      {Freshness::makeForApproval(at(0), receipt(-5, -1)), "1 approval waiting",
       "Latest receipt is older than this approval; wait for the new approval result before treating it as proof.",
       "1 approval waiting; latest receipt predates the newest approval.", "exclamationmark.triangle.fill"},
      {Freshness::makeForPendingQueue(3, {at(0)}, receipt(-5, -1)), "3 approvals waiting",
       "Latest receipt is older than the newest approval; wait for the approval result before treating it as proof.",
       "3 approvals waiting; latest receipt predates the newest approval.", "exclamationmark.triangle.fill"},
      {Freshness::makeForApproval(at(0), receipt(0, 1)), "1 approval waiting",
       "Latest receipt is current for this approval context.",
       "1 approval waiting; latest receipt is current for the newest approval.", "checkmark.seal.fill"},
      {Freshness::makeForPendingQueue(3, {at(0)}, receipt(0, 1)), "3 approvals waiting",
       "Latest receipt is current for the newest approval.",
       "3 approvals waiting; latest receipt is current for the newest approval.", "checkmark.seal.fill"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.title, c.title);
    EXPECT_EQ(c.value.detail, c.detail);
    EXPECT_EQ(c.value.summaryLine, c.summaryLine);
    EXPECT_EQ(c.value.icon, c.icon);
  }
  // The receipt finished at -1, before the approval at 0, so both halves of the line report it as
  // stale; with no receipt the second half says "no", since there is nothing that could predate
  // the approval.
  EXPECT_EQ(Freshness::makeForApproval(at(0), receipt(-5, -1)).supportStatusLine(),
            "Status: stale receipt; latest receipt predates approval: yes");
  EXPECT_EQ(Freshness::makeForApproval(at(0), std::nullopt).supportStatusLine(),
            "Status: missing receipt; latest receipt predates approval: no");
  // rawValue gives the enumerator's own spelling, supportLabel the readable phrase; this status is
  // one where the two differ.
  EXPECT_EQ(rawValue(Status::noApprovalTimestamp), "noApprovalTimestamp");
  EXPECT_EQ(supportLabel(Status::noApprovalTimestamp), "missing approval timestamp");
}

}  // namespace
}  // namespace kivo
