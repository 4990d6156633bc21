/*
 * Turns an optional run summary into two strings, a title and a detail. The constructor decides in
 * a fixed order: no summary, then a recommendation, then the recorded verification status. The
 * first two outcomes return before any notes are read. After that, notes that still have text once
 * trimmed replace the detail and leave the title alone.
 */
#include "KivoProtocol/receipts/receipt_verification_review.h"

#include <string_view>

#include "Support/text/whitespace.h"

namespace kivo {

namespace {

constexpr std::string_view notRecordedTitle = "Verification not recorded";
constexpr std::string_view notRecordedDetail =
    "No verification result was saved. Completion or a saved answer alone does not establish a checked result.";
constexpr std::string_view passedDetail =
    "Only the recorded checks passed. Review their evidence and the task outcome before continuing; saved files "
    "may have changed.";

std::string_view passedTitle(KivoReplayRunStatus status) {
  switch (status) {
    case KivoReplayRunStatus::running: return "Checks passed \u00B7 work still running";
    case KivoReplayRunStatus::success: return "Recorded checks passed";
    case KivoReplayRunStatus::partial: return "Checks passed \u00B7 work incomplete";
    case KivoReplayRunStatus::failed: return "Checks passed \u00B7 work failed";
    case KivoReplayRunStatus::cancelled: return "Checks passed \u00B7 work canceled";
  }
  // Reached only for a value outside the listed enumerators; without a default case, compilers can
  // warn when an enumerator is added.
  return "Recorded checks passed";
}

}  // namespace

KivoReceiptVerificationReview::KivoReceiptVerificationReview(const std::optional<KivoReplayRunSummary>& run) {
  if (!run) {
    title_ = "Verification not recorded";
    detail_ = "No receipt is linked to this result. A saved artifact alone does not establish a checked result.";
    return;
  }
  // Must come before the status switch, so that a recommendation marked passed still reads "No
  // action ran". An absent flag counts as false.
  if (run->isRecommendationOnly.value_or(false)) {
    title_ = "No action ran";
    detail_ = "This receipt contains a recommendation. Review it before acting; it does not verify a system change.";
    return;
  }
  // These starting values serve both an absent status and `unavailable`, whose case changes
  // nothing.
  std::string_view title = notRecordedTitle;
  std::string_view fallback = notRecordedDetail;
  if (run->verificationStatus) {
    switch (*run->verificationStatus) {
      case KivoReplayVerificationStatus::pending:
        title = "Verification pending";
        fallback = "Checks have not finished. Do not treat this result as verified yet.";
        break;
      case KivoReplayVerificationStatus::passed:
        title = passedTitle(run->status);
        fallback = passedDetail;
        break;
      case KivoReplayVerificationStatus::failed:
        title = "Verification failed";
        fallback = "The saved check found an issue. Review the evidence and current state before retrying.";
        break;
      case KivoReplayVerificationStatus::unavailable: break;
    }
  }
  title_ = title;
  const std::string_view notes =
      run->verificationNotes ? support::text::trimWhitespaceAndNewlines(*run->verificationNotes) : std::string_view();
  // Absent, empty and all-whitespace notes all arrive here as an empty view and keep the fallback.
  detail_ = notes.empty() ? fallback : notes;
}

}  // namespace kivo
