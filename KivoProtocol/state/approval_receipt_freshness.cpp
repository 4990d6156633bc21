/*
 * Turns a count of waiting approvals, their dates and the latest receipt into one verdict with the
 * text and symbol to show for it. make() tests the cases in a fixed order (nothing waiting, no
 * dates, no receipt, receipt too old, receipt current) and returns at the first that fits, so the
 * later branches rely on what the earlier ones ruled out. supportStatusLine() and the free label
 * functions only turn the stored result into strings.
 */
#include "KivoProtocol/state/approval_receipt_freshness.h"

#include <algorithm>

namespace kivo {

using Status = KivoApprovalReceiptFreshness::Status;
using Reference = KivoApprovalReceiptFreshness::Reference;

std::string_view rawValue(Status status) {
  switch (status) {
    case Status::clear: return "clear";
    case Status::noApprovalTimestamp: return "noApprovalTimestamp";
    case Status::noReceipt: return "noReceipt";
    case Status::staleReceipt: return "staleReceipt";
    case Status::currentReceipt: return "currentReceipt";
  }
  // Reached only when the value is none of the enumerators. With no default case, a compiler that
  // warns about unhandled enumerators can flag this switch when one is added.
  return {};
}

std::string_view supportLabel(Status status) {
  switch (status) {
    case Status::clear: return "clear";
    case Status::noApprovalTimestamp: return "missing approval timestamp";
    case Status::noReceipt: return "missing receipt";
    case Status::staleReceipt: return "stale receipt";
    case Status::currentReceipt: return "current receipt";
  }
  return {};
}

std::string_view rawValue(Reference reference) {
  return reference == Reference::currentApproval ? "currentApproval" : "newestApproval";
}

std::string KivoApprovalReceiptFreshness::supportStatusLine() const {
  return "Status: " + std::string(supportLabel(status)) +
         "; latest receipt predates approval: " + (latestReceiptPredatesApproval ? "yes" : "no");
}

KivoApprovalReceiptFreshness KivoApprovalReceiptFreshness::make(
    std::int64_t pendingApprovalCount, const std::vector<support::Date>& approvalDates,
    const std::optional<KivoReplayRunSummary>& latestReceipt, Reference reference) {
  KivoApprovalReceiptFreshness f;
  // Zero and negative counts both end here, whatever the dates and receipt say. Status stays clear
  // and the stored count stays 0, so an input of -2 is never shown.
  if (pendingApprovalCount < 1) {
    f.title = "No approvals waiting";
    f.detail = "No receipts need approval freshness review.";
    f.summaryLine = "No approvals waiting.";
    f.icon = "checkmark.seal.fill";
    return f;
  }
  f.pendingApprovalCount = pendingApprovalCount;
  f.title =
      std::to_string(pendingApprovalCount) + (pendingApprovalCount == 1 ? " approval" : " approvals") + " waiting";
  // Picks the wording of detail only; the verdict and summaryLine don't depend on it.
  const bool one = reference == Reference::currentApproval;
  // Comes before the receipt test, so a receipt without any approval date to compare with is never
  // judged. It also keeps max_element below from returning the end iterator, which must not be
  // dereferenced.
  if (approvalDates.empty()) {
    f.status = Status::noApprovalTimestamp;
    f.detail = "No timestamped approval is available, so review Work before treating any receipt as closure.";
    f.summaryLine = f.title + "; no timestamped approval available for receipt freshness.";
    f.icon = "hand.raised.fill";
    return f;
  }
  // The dates may come in any order. With approvals at 10 and 0 and a receipt finished at 5, the
  // newest is 10 and the receipt is stale, although it is later than one of the approvals.
  const support::Date newest = *std::max_element(approvalDates.begin(), approvalDates.end());
  if (!latestReceipt) {
    f.status = Status::noReceipt;
    f.detail = one ? "No receipt has been recorded for this approval yet."
                   : "No receipt has been recorded for the newest approval yet.";
    f.summaryLine = f.title + "; no receipt recorded yet for the pending approval.";
    f.icon = "clock.badge.questionmark";
    return f;
  }
  // The finish time decides when there is one, otherwise the start time: a run started 10 seconds
  // before the approval and finished 1 second after it is current.
  const support::Date receiptDate = latestReceipt->finishedAt.value_or(latestReceipt->startedAt);
  // Strictly older, so a receipt with the same time as the newest approval is current.
  if (receiptDate < newest) {
    f.status = Status::staleReceipt;
    f.detail = one ? "Latest receipt is older than this approval; wait for the new approval result before treating "
                     "it as proof."
                   : "Latest receipt is older than the newest approval; wait for the approval result before "
                     "treating it as proof.";
    f.summaryLine = f.title + "; latest receipt predates the newest approval.";
    f.icon = "exclamationmark.triangle.fill";
    // Set on this branch alone, which keeps the flag true exactly when status is staleReceipt.
    f.latestReceiptPredatesApproval = true;
    return f;
  }
  f.status = Status::currentReceipt;
  f.detail = one ? "Latest receipt is current for this approval context."
                 : "Latest receipt is current for the newest approval.";
  f.summaryLine = f.title + "; latest receipt is current for the newest approval.";
  f.icon = "checkmark.seal.fill";
  return f;
}

}  // namespace kivo
