/*
 * Checks the review card built by make() and the answers derived from it. The tests start from one
 * shared approval created at offset 0 and vary single fields or the receipt, so a changed
 * expectation can be traced to that input. They cover the risk label, the fallback sentences, the
 * receipt texts for different receipt states, and finally the steps, the prompt and the button
 * texts.
 */
#include "KivoProtocol/state/approval_review_story.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Story = KivoApprovalReviewStory;
using Kind = Story::ReceiptActionKind;

// Seconds relative to the creation time of the shared approval, which is at(0); negative values
// lie before it.
support::Date at(double seconds) { return support::Date::fromTimeIntervalSince1970(1700000000 + seconds); }

// Filled by position, so the values must follow the member order of KivoPlatformApprovalSummary.
// The spaces around the title exercise the trimming, and the empty optionals make the fallback
// sentences appear unless a test sets them.
KivoPlatformApprovalSummary approval() {
  return {"ap-1",       " Send report ", "send_mail",  "high", "pending",   std::nullopt,
          std::nullopt, std::nullopt,    std::nullopt, at(0),  std::nullopt};
}

// A successful, verified run that lasts 30 seconds. With finished at 5 it starts at -25, before
// the approval, so the cases that expect a current receipt also prove that the finish time
// decides.
KivoReplayRunSummary receipt(std::string id, double finished) {
  KivoReplayRunSummary r;
  r.id = std::move(id);
  // Blank on purpose, so the closure shows "Receipt" and the preview title "Latest receipt".
  r.title = "  ";
  r.status = KivoReplayRunStatus::success;
  r.startedAt = at(finished - 30);
  r.finishedAt = at(finished);
  r.verificationStatus = KivoReplayVerificationStatus::passed;
  return r;
}

TEST(ApprovalReviewStory, RiskLabels) {
  // Underscore, hyphen and space all separate words, and runs of them collapse: "_- _" has no word
  // at all and gives an empty label.
  const std::pair<const char*, const char*> cases[] = {
      {"safe_local", "Safe Local"}, {"safe-local", "Safe Local"}, {"hIGh", "High"}, {"", ""}, {"_- _", ""},
      {"read  only", "Read Only"}};
  for (const auto& [risk, label] : cases) EXPECT_EQ(approvalRiskLabel(risk), label) << risk;
}

// Goes through three inputs: a blank action, a blank action with a blank title, and an approval
// with its own texts. The first two show which words the fixed sentences borrow, the third shows
// when those sentences are not used.
TEST(ApprovalReviewStory, Fallbacks) {
  KivoPlatformApprovalSummary blankAction = approval();
  // A space and a newline count as blank, so the sentences take the title in place of the action.
  blankAction.action = " \n";
  const Story fromTitle = Story::make(blankAction, std::nullopt);
  EXPECT_EQ(fromTitle.title, "Send report");
  EXPECT_EQ(fromTitle.reason, "Kivo needs explicit review before running  Send report .");
  EXPECT_EQ(fromTitle.expectedEffect, "Kivo runs  Send report  on the paired Mac after approval.");
  EXPECT_EQ(fromTitle.safeScope, "Paired Mac only; the approval decision stays on the Mac action rail.");
  EXPECT_EQ(fromTitle.deniedOutcome, "Kivo stops this step and keeps the current Mac state unchanged.");

  KivoPlatformApprovalSummary blankTitle = blankAction;
  blankTitle.title = "   ";
  const Story untitled = Story::make(blankTitle, std::nullopt);
  EXPECT_EQ(untitled.title, "Approval needed");
  EXPECT_EQ(untitled.reason, "Kivo needs explicit review before running    .");

  KivoPlatformApprovalSummary written = approval();
  written.reason = " paused ";
  written.expectedEffect = "mail goes out";
  written.safeScope = "one message";
  // Blank but present: it must give the fixed sentence just as an absent value does, while the
  // three fields set above keep their own text.
  written.ifDenied = " \t";
  const Story story = Story::make(written, std::nullopt);
  EXPECT_EQ(story.reason, "paused");
  EXPECT_EQ(story.expectedEffect, "mail goes out");
  EXPECT_EQ(story.safeScope, "one message");
  EXPECT_EQ(story.deniedOutcome, "Kivo stops this step and keeps the current Mac state unchanged.");
}

// Each row gives a receipt and what the card should make of it: closure line, freshness, button
// kind and preview. The approval is the same throughout, so the receipt alone explains the
// differences.
TEST(ApprovalReviewStory, Receipts) {
  struct Case {
    const char* name;
    std::optional<KivoReplayRunSummary> latest;
    std::string closure;
    KivoApprovalReceiptFreshness::Status freshness;
    Kind kind;
    std::string previewTitle, previewDetail, previewStatus, previewIcon;
  };
  // Two changes in one receipt: without a verification status the label is "Verification not run",
  // and the trimmed summary "sent" takes the place of "Success".
  KivoReplayRunSummary unverified = receipt("r2", 5);
  unverified.verificationStatus.reset();
  unverified.finalResponseSummary = "  sent  ";
  // Finished after the approval, so its texts and freshness are those of a current receipt, but
  // the blank id still leads to the receipt list.
  KivoReplayRunSummary blankID = receipt(" ", 5);
  const Case cases[] = {
      {"none", std::nullopt,
       "After you decide, the Mac records the approval decision, action result, and verifier status in Receipts.",
       KivoApprovalReceiptFreshness::Status::noReceipt, Kind::receiptList, "Receipt pending",
       "The Mac records the approval decision, action result, and verifier status after you decide.", "After decision",
       "clock.badge.questionmark"},
      {"current", receipt("r1", 5), "Latest Mac receipt: Receipt - Verified; Success",
       KivoApprovalReceiptFreshness::Status::currentReceipt, Kind::currentReceipt, "Latest receipt", "Success",
       "Verified", "checkmark.seal.fill"},
      {"older", receipt("r1", -5), "Older Mac receipt: Receipt - Older receipt; Success",
       KivoApprovalReceiptFreshness::Status::staleReceipt, Kind::olderReceipt, "Latest receipt",
       "Latest receipt predates this approval; Success", "Older receipt", "checkmark.seal.fill"},
      {"unverified", unverified, "Latest Mac receipt: Receipt - Verification not run; sent",
       KivoApprovalReceiptFreshness::Status::currentReceipt, Kind::currentReceipt, "Latest receipt", "sent",
       "Verification not run", "doc.text.magnifyingglass"},
      {"blank id", blankID, "Latest Mac receipt: Receipt - Verified; Success",
       KivoApprovalReceiptFreshness::Status::currentReceipt, Kind::receiptList, "Latest receipt", "Success", "Verified",
       "checkmark.seal.fill"},
  };
  for (const Case& c : cases) {
    const Story story = Story::make(approval(), c.latest);
    EXPECT_EQ(story.receiptClosure, c.closure) << c.name;
    EXPECT_EQ(story.receiptFreshness.status, c.freshness) << c.name;
    EXPECT_EQ(story.receiptFreshnessLine, story.receiptFreshness.detail) << c.name;
    EXPECT_EQ(story.receiptActionKind(), c.kind) << c.name;
    // The inner parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into extra macro arguments.
    EXPECT_EQ(story.receiptPreview,
              (Story::ReceiptPreview{c.previewTitle, c.previewDetail, c.previewStatus, c.previewIcon}))
        << c.name;
    // The id is read only when the kind isn't receiptList, so the row without a receipt never
    // dereferences its empty optional.
    EXPECT_EQ(story.receiptActionPinnedReceiptID(),
              c.kind == Kind::receiptList ? std::nullopt : std::optional<std::string>(c.latest->id))
        << c.name;
  }
}

TEST(ApprovalReviewStory, StepsPromptAndActions) {
  const Story story = Story::make(approval(), std::nullopt);
  // The details come from the story's own fields, so this checks order, ids, titles, symbols and
  // that each step repeats the right field; the wording itself is checked elsewhere.
  const std::vector<Story::Step> steps = {{"why", "Why", story.reason, "questionmark.circle.fill"},
                                          {"scope", "Scope", story.safeScope, "scope"},
                                          {"approve", "Approve", story.expectedEffect, "checkmark.seal.fill"},
                                          {"deny", "Deny", story.deniedOutcome, "pause.circle.fill"},
                                          {"receipt", "Receipt", story.receiptClosure, "doc.text.magnifyingglass"}};
  EXPECT_EQ(story.steps, steps);
  // Compares the whole prompt, line breaks included. The trimmed title, the "High" made from
  // "high" and the action "send_mail" inside the fixed sentences show that it uses the prepared
  // texts, not the raw approval.
  EXPECT_EQ(story.explainPrompt(),
            "Explain this Korvane approval before I decide:\n\nTitle: Send report\nRisk: High\n"
            "Why Kivo paused: Kivo needs explicit review before running send_mail.\n"
            "Safe scope: Paired Mac only; the approval decision stays on the Mac action rail.\n"
            "If approved: Kivo runs send_mail on the paired Mac after approval.\n"
            "If denied: Kivo stops this step and keeps the current Mac state unchanged.\n"
            "Receipt closure: After you decide, the Mac records the approval decision, action result, and verifier "
            "status in Receipts.\n"
            "Receipt freshness: No receipt has been recorded for this approval yet.");
  EXPECT_EQ(story.receiptActionTitle(), "Open Receipts");
  EXPECT_EQ(story.receiptActionHint(),
            "Open Receipts. The approval decision receipt appears after Kivo records the result.");
  // Finished 5 seconds after the approval, then 5 seconds before it in the next story: the id is
  // the same, so the finish time alone switches the button from the current to the older wording.
  const Story current = Story::make(approval(), receipt("r1", 5));
  EXPECT_EQ(current.receiptActionTitle(), "Open receipt");
  EXPECT_EQ(current.receiptActionHint(), "Open the latest Mac receipt linked to this approval context.");
  const Story older = Story::make(approval(), receipt("r1", -5));
  EXPECT_EQ(older.receiptActionTitle(), "Review older receipt");
  EXPECT_EQ(older.receiptActionHint(),
            "Open the older Mac receipt. It predates this approval, so wait for the new approval result before "
            "treating it as closure.");
  EXPECT_EQ(rawValue(Kind::olderReceipt), "olderReceipt");
}

}  // namespace
}  // namespace kivo
