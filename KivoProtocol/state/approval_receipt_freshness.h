// Whether the Mac's newest receipt can be read as the result of the approvals that are waiting:
// a receipt older than the newest approval is stale. Carries the title, detail, summary line and
// symbol name a surface shows for the verdict. Pure values, never encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/replay_run_summary.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoApprovalReceiptFreshness {
  enum class Status { clear, noApprovalTimestamp, noReceipt, staleReceipt, currentReceipt };
  // Which wording the detail uses: one approval, or the newest of a queue.
  enum class Reference { currentApproval, newestApproval };

  Status status = Status::clear;
  std::int64_t pendingApprovalCount = 0;
  std::string title;
  std::string detail;
  std::string summaryLine;
  std::string icon;
  bool latestReceiptPredatesApproval = false;

  static KivoApprovalReceiptFreshness make(std::int64_t pendingApprovalCount,
                                           const std::vector<support::Date>& approvalDates,
                                           const std::optional<KivoReplayRunSummary>& latestReceipt,
                                           Reference reference);
  static KivoApprovalReceiptFreshness makeForApproval(support::Date createdAt,
                                                      const std::optional<KivoReplayRunSummary>& latestReceipt) {
    return make(1, {createdAt}, latestReceipt, Reference::currentApproval);
  }
  static KivoApprovalReceiptFreshness makeForPendingQueue(std::int64_t pendingApprovalCount,
                                                          const std::vector<support::Date>& approvalDates,
                                                          const std::optional<KivoReplayRunSummary>& latestReceipt) {
    return make(pendingApprovalCount, approvalDates, latestReceipt, Reference::newestApproval);
  }

  bool isCurrent() const { return status == Status::clear || status == Status::currentReceipt; }
  bool hasPendingApprovals() const { return pendingApprovalCount > 0; }
  std::string supportStatusLine() const;

  friend bool operator==(const KivoApprovalReceiptFreshness&, const KivoApprovalReceiptFreshness&) = default;
};

std::string_view rawValue(KivoApprovalReceiptFreshness::Status status);
std::string_view supportLabel(KivoApprovalReceiptFreshness::Status status);
std::string_view rawValue(KivoApprovalReceiptFreshness::Reference reference);

}  // namespace kivo
