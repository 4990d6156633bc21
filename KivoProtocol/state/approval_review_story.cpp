/*
 * Builds the review card for one pending approval and answers what its receipt button should do.
 * make() fills the text fields first, from the approval or from fixed sentences, then judges the
 * latest receipt against the approval's creation time, and last copies the finished texts into the
 * steps. The receiptAction methods work from the stored receipt id and the predates flag alone,
 * through hasLatestReceipt() and receiptActionKind(), so title, hint and pinned id agree with each
 * other.
 */
#include "KivoProtocol/state/approval_review_story.h"

#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

using support::text::trimWhitespaceAndNewlines;

// The trimmed text, or nothing when it is absent or blank.
std::optional<std::string> filled(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Byte length of the first UTF-8 character, read from its lead byte: 0x41 gives 1, 0xC3 gives 2. A
// stray continuation byte counts as 1, and the result is capped at the text size so a cut-off
// character can't run past the end. The text must not be empty, because front() is read first.
std::size_t firstScalarLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size());
}

std::string verifierLabel(const KivoReplayRunSummary& receipt, bool predates) {
  // Age is tested before the verification status, so an older receipt that passed says "Older
  // receipt" and not "Verified", which could be taken as proof for this approval.
  if (predates) return "Older receipt";
  if (!receipt.verificationStatus) return "Verification not run";
  switch (*receipt.verificationStatus) {
    case KivoReplayVerificationStatus::pending: return "Checking";
    case KivoReplayVerificationStatus::passed: return "Verified";
    case KivoReplayVerificationStatus::failed: return "Verification failed";
    case KivoReplayVerificationStatus::unavailable: return "Verification not run";
  }
  return "Verification not run";
}

// Depends on the verification status only, not on age: an older receipt that passed keeps the seal
// symbol while its label says "Older receipt".
std::string previewIcon(const KivoReplayRunSummary& receipt) {
  if (!receipt.verificationStatus) return "doc.text.magnifyingglass";
  switch (*receipt.verificationStatus) {
    case KivoReplayVerificationStatus::pending: return "clock.arrow.circlepath";
    case KivoReplayVerificationStatus::passed: return "checkmark.seal.fill";
    case KivoReplayVerificationStatus::failed: return "exclamationmark.triangle.fill";
    case KivoReplayVerificationStatus::unavailable: return "doc.text.magnifyingglass";
  }
  return "doc.text.magnifyingglass";
}

// Takes the first text that isn't blank: the response summary, then the suggested next action,
// then a word for the run status. A summary of "  sent  " gives "sent" even when the run status is
// success.
std::string receiptOutcome(const KivoReplayRunSummary& receipt) {
  if (auto summary = filled(receipt.finalResponseSummary)) return *summary;
  if (auto next = filled(receipt.nextSuggestedAction)) return *next;
  switch (receipt.status) {
    case KivoReplayRunStatus::running: return "Running";
    case KivoReplayRunStatus::success: return "Success";
    case KivoReplayRunStatus::partial: return "Partial";
    case KivoReplayRunStatus::failed: return "Failed";
    case KivoReplayRunStatus::cancelled: return "Cancelled";
  }
  return "";
}

}  // namespace

// Collects bytes into a word and flushes it at each separator. The separators are ASCII, and ASCII
// bytes never occur inside a multi-byte UTF-8 character, so going byte by byte can't split one.
std::string approvalRiskLabel(std::string_view risk) {
  std::string label;
  std::string word;
  const auto flush = [&] {
    // Skips the empty words between neighbouring separators, so "read  only" gets one space and
    // "_- _" gives an empty label. It also keeps firstScalarLength from seeing empty text.
    if (word.empty()) return;
    if (!label.empty()) label.push_back(' ');
    // The word is cut after its first whole character, not its first byte, so the case functions
    // get complete characters. The rest is lowercased, which turns "hIGh" into "High".
    const std::size_t first = firstScalarLength(word);
    label += support::text::uppercased(std::string_view(word).substr(0, first));
    label += support::text::lowercased(std::string_view(word).substr(first));
    word.clear();
  };
  for (const char c : risk) {
    if (c == '_' || c == '-' || c == ' ') {
      flush();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it; without this call "high" would give an empty label.
  flush();
  return label;
}

KivoApprovalReviewStory::ReceiptPreview KivoApprovalReviewStory::ReceiptPreview::pending() {
  return {"Receipt pending",
          "The Mac records the approval decision, action result, and verifier status after you decide.",
          "After decision", "clock.badge.questionmark"};
}

std::string_view rawValue(KivoApprovalReviewStory::ReceiptActionKind kind) {
  switch (kind) {
    case KivoApprovalReviewStory::ReceiptActionKind::receiptList: return "receiptList";
    case KivoApprovalReviewStory::ReceiptActionKind::currentReceipt: return "currentReceipt";
    case KivoApprovalReviewStory::ReceiptActionKind::olderReceipt: return "olderReceipt";
  }
  return {};
}

KivoApprovalReviewStory KivoApprovalReviewStory::make(const KivoPlatformApprovalSummary& approval,
                                                      const std::optional<KivoReplayRunSummary>& latestReceipt) {
  const std::string_view trimmedAction = trimWhitespaceAndNewlines(approval.action);
  // Used only inside the fallback sentences for reason and expectedEffect below; when the approval
  // fills both, this text doesn't appear on the card.
  const std::string actionText = trimmedAction.empty() ? approval.title : std::string(trimmedAction);
  KivoApprovalReviewStory s;
  s.id = approval.id;
  const std::string_view trimmedTitle = trimWhitespaceAndNewlines(approval.title);
  s.title = trimmedTitle.empty() ? "Approval needed" : std::string(trimmedTitle);
  // filled() treats a blank field like an absent one, so a reason of only spaces gets the fixed
  // sentence too, and a real one is shown trimmed.
  s.reason = filled(approval.reason).value_or("Kivo needs explicit review before running " + actionText + ".");
  s.expectedEffect =
      filled(approval.expectedEffect).value_or("Kivo runs " + actionText + " on the paired Mac after approval.");
  s.safeScope =
      filled(approval.safeScope).value_or("Paired Mac only; the approval decision stays on the Mac action rail.");
  s.deniedOutcome =
      filled(approval.ifDenied).value_or("Kivo stops this step and keeps the current Mac state unchanged.");
  s.riskLabel = approvalRiskLabel(approval.risk);
  // This factory passes a count of 1 and one date, so the status here can only be noReceipt,
  // staleReceipt or currentReceipt.
  s.receiptFreshness = KivoApprovalReceiptFreshness::makeForApproval(approval.createdAt, latestReceipt);
  s.receiptFreshnessLine = s.receiptFreshness.detail;
  // latestReceiptID stays unset on this branch, which makes receiptActionKind() answer
  // receiptList.
  if (!latestReceipt) {
    s.receiptClosure =
        "After you decide, the Mac records the approval decision, action result, and verifier status in Receipts.";
    s.receiptPreview = ReceiptPreview::pending();
  } else {
    const KivoReplayRunSummary& receipt = *latestReceipt;
    // The same rule as in KivoApprovalReceiptFreshness::make: finish time or else start time,
    // strictly before the approval. The two must change together, or the closure text and the
    // stored flag would disagree about the same receipt.
    const bool predates = receipt.finishedAt.value_or(receipt.startedAt) < approval.createdAt;
    const std::string verifier = verifierLabel(receipt, predates);
    const std::string outcome = receiptOutcome(receipt);
    const std::string_view receiptTitle = trimWhitespaceAndNewlines(receipt.title);
    // A receipt with a blank title, finished after the approval, verified and successful reads
    // "Latest Mac receipt: Receipt - Verified; Success".
    s.receiptClosure = std::string(predates ? "Older Mac receipt" : "Latest Mac receipt") + ": " +
                       (receiptTitle.empty() ? std::string("Receipt") : std::string(receiptTitle)) + " - " + verifier +
                       "; " + outcome;
    s.receiptPreview = {receiptTitle.empty() ? std::string("Latest receipt") : std::string(receiptTitle),
                        (predates ? "Latest receipt predates this approval; " : "") + outcome, verifier,
                        previewIcon(receipt)};
    s.latestReceiptID = receipt.id;
  }
  s.latestReceiptPredatesApproval = s.receiptFreshness.latestReceiptPredatesApproval;
  // The steps hold copies, so this must come after the texts are final, receiptClosure included;
  // changing a field afterwards doesn't change its step.
  s.steps = {{"why", "Why", s.reason, "questionmark.circle.fill"},
             {"scope", "Scope", s.safeScope, "scope"},
             {"approve", "Approve", s.expectedEffect, "checkmark.seal.fill"},
             {"deny", "Deny", s.deniedOutcome, "pause.circle.fill"},
             {"receipt", "Receipt", s.receiptClosure, "doc.text.magnifyingglass"}};
  return s;
}

// Reads the stored texts, so the prompt shows the same fallback sentences as the card.
std::string KivoApprovalReviewStory::explainPrompt() const {
  return "Explain this Korvane approval before I decide:\n\nTitle: " + title + "\nRisk: " + riskLabel +
         "\nWhy Kivo paused: " + reason + "\nSafe scope: " + safeScope + "\nIf approved: " + expectedEffect +
         "\nIf denied: " + deniedOutcome + "\nReceipt closure: " + receiptClosure +
         "\nReceipt freshness: " + receiptFreshnessLine;
}

// A blank id counts as no receipt because it can't point to one. The closure and preview texts may
// still describe that receipt.
bool KivoApprovalReviewStory::hasLatestReceipt() const {
  return latestReceiptID && !trimWhitespaceAndNewlines(*latestReceiptID).empty();
}

KivoApprovalReviewStory::ReceiptActionKind KivoApprovalReviewStory::receiptActionKind() const {
  // Must come first: the predates flag is false without a receipt too, and would otherwise lead to
  // currentReceipt.
  if (!hasLatestReceipt()) return ReceiptActionKind::receiptList;
  return latestReceiptPredatesApproval ? ReceiptActionKind::olderReceipt : ReceiptActionKind::currentReceipt;
}

std::string_view KivoApprovalReviewStory::receiptActionTitle() const {
  switch (receiptActionKind()) {
    case ReceiptActionKind::receiptList: return "Open Receipts";
    case ReceiptActionKind::currentReceipt: return "Open receipt";
    case ReceiptActionKind::olderReceipt: return "Review older receipt";
  }
  return {};
}

std::string_view KivoApprovalReviewStory::receiptActionHint() const {
  switch (receiptActionKind()) {
    case ReceiptActionKind::receiptList:
      return "Open Receipts. The approval decision receipt appears after Kivo records the result.";
    case ReceiptActionKind::currentReceipt: return "Open the latest Mac receipt linked to this approval context.";
    case ReceiptActionKind::olderReceipt:
      return "Open the older Mac receipt. It predates this approval, so wait for the new approval result before "
             "treating it as closure.";
  }
  return {};
}

std::optional<std::string> KivoApprovalReviewStory::receiptActionPinnedReceiptID() const {
  // Empty exactly when receiptActionKind() is receiptList. Otherwise the id is returned as stored,
  // since the trimming in hasLatestReceipt() serves only its test.
  if (!hasLatestReceipt()) return std::nullopt;
  return latestReceiptID;
}

}  // namespace kivo
