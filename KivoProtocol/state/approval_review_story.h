// The review card a surface shows before the user answers one pending approval: why the
// assistant paused, the scope, what approving and denying do, the risk, which receipt will close
// the loop and whether the Mac's latest receipt can stand for this approval. Blank fields of the
// approval get fixed sentences. A pure value, never encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/replay_run_summary.h"
#include "KivoProtocol/state/approval_receipt_freshness.h"
#include "KivoProtocol/state/platform_approval.h"

namespace kivo {

struct KivoApprovalReviewStory {
  struct Step {
    std::string id;
    std::string title;
    std::string detail;
    std::string icon;
    friend bool operator==(const Step&, const Step&) = default;
  };
  struct ReceiptPreview {
    std::string title;
    std::string detail;
    std::string status;
    std::string icon;
    static ReceiptPreview pending();
    friend bool operator==(const ReceiptPreview&, const ReceiptPreview&) = default;
  };
  enum class ReceiptActionKind { receiptList, currentReceipt, olderReceipt };

  std::string id;
  std::string title;
  std::string reason;
  std::string expectedEffect;
  std::string safeScope;
  std::string deniedOutcome;
  std::string riskLabel;
  std::string receiptClosure;
  std::string receiptFreshnessLine;
  KivoApprovalReceiptFreshness receiptFreshness;
  ReceiptPreview receiptPreview;
  std::optional<std::string> latestReceiptID;
  bool latestReceiptPredatesApproval = false;
  std::vector<Step> steps;

  static KivoApprovalReviewStory make(const KivoPlatformApprovalSummary& approval,
                                      const std::optional<KivoReplayRunSummary>& latestReceipt);

  std::string explainPrompt() const;
  bool hasLatestReceipt() const;
  ReceiptActionKind receiptActionKind() const;
  std::string_view receiptActionTitle() const;
  std::string_view receiptActionHint() const;
  std::optional<std::string> receiptActionPinnedReceiptID() const;

  friend bool operator==(const KivoApprovalReviewStory&, const KivoApprovalReviewStory&) = default;
};

std::string_view rawValue(KivoApprovalReviewStory::ReceiptActionKind kind);

// "read_only" and "read-only" give "Read Only"; each word capitalised, separators dropped.
std::string approvalRiskLabel(std::string_view risk);

}  // namespace kivo
