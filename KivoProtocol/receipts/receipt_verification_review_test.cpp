/*
 * Checks the title and detail chosen for each kind of run summary, then how saved notes affect
 * them. Both tests are tables: a small helper builds a summary from a verification status and a
 * run status, and each row pairs an input with the exact texts expected. Because whole sentences
 * are compared, a change of wording in the constructor has to be repeated here.
 */
#include "KivoProtocol/receipts/receipt_verification_review.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/replay_run_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;

// Spelled out again because the constructor's own constants sit in an unnamed namespace and cannot
// be reached from here.
constexpr const char* notRecorded =
    "No verification result was saved. Completion or a saved answer alone does not establish a checked result.";
constexpr const char* passedDetail =
    "Only the recorded checks passed. Review their evidence and the task outcome before continuing; saved files "
    "may have changed.";

// Sets only the two statuses that the title depends on; passing std::nullopt stands for a run with
// no recorded verification.
KivoReplayRunSummary run(std::optional<KivoReplayVerificationStatus> verification,
                         KivoReplayRunStatus status = KivoReplayRunStatus::success) {
  KivoReplayRunSummary summary = minimalSummary();
  summary.verificationStatus = verification;
  summary.status = status;
  return summary;
}

TEST(KivoReceiptVerificationReview, Verdicts) {
  using V = KivoReplayVerificationStatus;
  using S = KivoReplayRunStatus;
  // Passed status and notes are both set to show that the recommendation flag outranks them:
  // neither "Recorded checks passed" nor "All good" may appear.
  KivoReplayRunSummary recommendation = run(V::passed);
  recommendation.isRecommendationOnly = true;
  recommendation.verificationNotes = "All good";
  // An explicit false must behave like an absent flag, so this run falls through to the ordinary
  // failed texts.
  KivoReplayRunSummary notRecommendation = run(V::failed);
  notRecommendation.isRecommendationOnly = false;

  struct Case {
    std::optional<KivoReplayRunSummary> run;
    const char* title;
    const char* detail;
  };
  // The run status varies under `passed` because only there does it select the title; the
  // unavailable row pairs it with a failed run and still expects the "not recorded" texts.
  const Case cases[] = {
      {std::nullopt, "Verification not recorded",
       "No receipt is linked to this result. A saved artifact alone does not establish a checked result."},
      {recommendation, "No action ran",
       "This receipt contains a recommendation. Review it before acting; it does not verify a system change."},
      {run(std::nullopt), "Verification not recorded", notRecorded},
      {run(V::unavailable, S::failed), "Verification not recorded", notRecorded},
      {run(V::pending, S::running), "Verification pending",
       "Checks have not finished. Do not treat this result as verified yet."},
      {run(V::passed, S::running), "Checks passed \u00B7 work still running", passedDetail},
      {run(V::passed, S::success), "Recorded checks passed", passedDetail},
      {run(V::passed, S::partial), "Checks passed \u00B7 work incomplete", passedDetail},
      {run(V::passed, S::failed), "Checks passed \u00B7 work failed", passedDetail},
      {run(V::passed, S::cancelled), "Checks passed \u00B7 work canceled", passedDetail},
      {run(V::failed), "Verification failed",
       "The saved check found an issue. Review the evidence and current state before retrying."},
      {notRecommendation, "Verification failed",
       "The saved check found an issue. Review the evidence and current state before retrying."},
  };
  for (const Case& c : cases) {
    const KivoReceiptVerificationReview review(c.run);
    EXPECT_EQ(review.title(), c.title);
    EXPECT_EQ(review.detail(), c.detail) << c.title;
  }
  // "Checks passed" takes 13 bytes, so offset 13 is the space before the dot. The four bytes are
  // space, C2, B7, space, which pins the middle dot to its two-byte UTF-8 form.
  EXPECT_EQ(std::string_view("Checks passed \u00B7 work canceled").substr(13, 4), " \xC2\xB7 ");
}

TEST(KivoReceiptVerificationReview, TrimmedNotesReplaceTheFallback) {
  using V = KivoReplayVerificationStatus;
  struct Case {
    std::optional<std::string> notes;
    const char* detail;
  };
  // The first three rows have nothing left after trimming, including one with the U+2028 line
  // separator, so the fallback stays. The last row keeps its inner newline and space, since only
  // the ends are trimmed.
  const Case cases[] = {
      {std::nullopt, "The saved check found an issue. Review the evidence and current state before retrying."},
      {" \t\r\n\u2028 ", "The saved check found an issue. Review the evidence and current state before retrying."},
      {"", "The saved check found an issue. Review the evidence and current state before retrying."},
      {"\n  Lint failed: 3 issues \t\n", "Lint failed: 3 issues"},
      {"a\n b", "a\n b"},
  };
  for (const Case& c : cases) {
    KivoReplayRunSummary failed = run(V::failed);
    failed.verificationNotes = c.notes;
    const KivoReceiptVerificationReview review(failed);
    EXPECT_EQ(review.title(), "Verification failed");
    EXPECT_EQ(review.detail(), c.detail);
  }
  // With no status recorded, notes still take over the detail while the title goes on saying that
  // nothing was recorded.
  KivoReplayRunSummary noted = run(std::nullopt);
  noted.verificationNotes = " checked by hand ";
  EXPECT_EQ(KivoReceiptVerificationReview(noted).detail(), "checked by hand");
  EXPECT_EQ(KivoReceiptVerificationReview(noted).title(), "Verification not recorded");
  EXPECT_EQ(KivoReceiptVerificationReview(noted), KivoReceiptVerificationReview(noted));
  // Both titles are "Verification not recorded", so only the differing details make these two
  // unequal.
  EXPECT_FALSE(KivoReceiptVerificationReview(noted) == KivoReceiptVerificationReview(std::nullopt));
}

}  // namespace
}  // namespace kivo
