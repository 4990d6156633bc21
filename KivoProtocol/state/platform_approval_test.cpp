/*
 * Tests the approval policy and the JSON form of the row and the resolution. A shared builder
 * makes the rows, and each test varies the id, risk or status it is about. The policy tests
 * compare whole dispositions, so the row carried back is checked along with the kind. One table
 * crosses every source with risk and confirmation; the lookup test then holds the source and risk
 * of its approvals steady to isolate id matching, status and missing evidence.
 */
#include "KivoProtocol/state/platform_approval.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using Source = KivoApprovalDecisionSource;
using Disposition = KivoApprovalDecisionDisposition;
using Reason = KivoApprovalDecisionUnavailableReason;
using support::json::Value;

// Initialized by position, so the values must follow the struct's member order. The fixed creation
// date makes two calls with the same arguments equal, which the JSON test relies on.
KivoPlatformApprovalSummary row(std::string id, std::string risk, std::string status = "pending") {
  return {
      std::move(id), "Send mail",  "send",       std::move(risk), std::move(status),
      "paused",      std::nullopt, std::nullopt, std::nullopt,    support::Date::fromTimeIntervalSince1970(1700000000),
      std::nullopt};
}

TEST(ApprovalDecisionPolicy, IsHighRisk) {
  // The first six reach a low word by different routes: letter case, a hyphen, a space, trailing
  // punctuation or outer whitespace. The underscore in "safe_local" is itself a separator that the
  // join puts back. The rest, the empty text included, must count as high.
  const std::pair<const char*, bool> cases[] = {
      {"Read-Only", false},
      {" read only ", false},
      {"safe local!", false},
      {"LOW", false},
      {"Medium", false},
      {"\n\tsafe_local ", false},
      {"", true},
      {"high", true},
      {"critical", true},
      {"sensitive", true},
      {"destructive", true},
      {"unknown", true},
      {"low\xCC\x81", true},     // the combining acute stays in the word
      {"medium\xC2\xB2", true},  // superscript two is a number
  };
  for (const auto& [risk, high] : cases) EXPECT_EQ(KivoApprovalDecisionPolicy::isHighRisk(risk), high) << risk;
}

TEST(ApprovalDecisionPolicy, MatrixBySourceRiskAndConfirmation) {
  // The unavailable outcome is left out because every row in this test is found and pending.
  enum Out { exec, explicitConfirm, inApp };
  struct Case {
    Source source;
    // Low risk needs a single column, since the policy reads the confirmation only for high risk.
    Out notHigh, highAbsent, highExplicit;
  };
  // Three groups show here. The inbox pair is the only one where the confirmation changes the
  // result, the card pair sends everything to the app, and the other four run low risk at once but
  // send high risk to the app even when confirmed.
  const Case cases[] = {
      {Source::kivoHubInbox, exec, explicitConfirm, exec},
      {Source::kivoHubInboxAccessibility, exec, explicitConfirm, exec},
      {Source::kivoHubCard, inApp, inApp, inApp},
      {Source::kivoHubAccessibility, inApp, inApp, inApp},
      {Source::kivoHubSecondarySurface, exec, inApp, inApp},
      {Source::notification, exec, inApp, inApp},
      {Source::appIntent, exec, inApp, inApp},
      {Source::liveActivity, exec, inApp, inApp},
  };
  // Wraps the very row under test, so a disposition of the right kind with a different row also
  // fails.
  const auto expected = [](Out out, const KivoPlatformApprovalSummary& r) {
    if (out == exec) return Disposition::execute(r);
    if (out == explicitConfirm) return Disposition::requiresExplicitConfirmation(r);
    return Disposition::requiresInAppConfirmation(r);
  };
  for (const Case& c : cases) {
    const std::string name(support::json::rawValue(c.source));
    const auto evaluate = [&](const KivoPlatformApprovalSummary& r, KivoApprovalDecision decision,
                              KivoApprovalConfirmation confirmation) {
      // The list holds just this row, and every row below has the id "a", so the lookup succeeds
      // each time.
      return KivoApprovalDecisionPolicy::evaluate("a", {r}, decision, c.source, confirmation);
    };
    // The odd casing here and in "HIGH" takes the risk through lower-casing before it is
    // classified.
    const auto low = row("a", "mEdIuM");
    const auto high = row("a", "HIGH");
    const auto unknown = row("a", "");
    EXPECT_EQ(evaluate(low, KivoApprovalDecision::approve, KivoApprovalConfirmation::absent), expected(c.notHigh, low))
        << name;
    EXPECT_EQ(evaluate(high, KivoApprovalDecision::approve, KivoApprovalConfirmation::absent),
              expected(c.highAbsent, high))
        << name;
    // An empty risk shares the column of a high one, since an unclassified word must not run more
    // easily.
    EXPECT_EQ(evaluate(unknown, KivoApprovalDecision::approve, KivoApprovalConfirmation::absent),
              expected(c.highAbsent, unknown))
        << name;
    EXPECT_EQ(evaluate(high, KivoApprovalDecision::approve, KivoApprovalConfirmation::explicit_),
              expected(c.highExplicit, high))
        << name;
    // A denial with no confirmation must execute even at this risk and even from the card, where
    // an approval would be sent to the app.
    const auto critical = row("a", "critical");
    EXPECT_EQ(evaluate(critical, KivoApprovalDecision::deny, KivoApprovalConfirmation::absent),
              Disposition::execute(critical))
        << name;
  }
}

TEST(ApprovalDecisionPolicy, LookupAndEvidence) {
  const auto pending = row("a", "low");
  // A low-risk approval from a notification executes once its row is found and pending, so any
  // other outcome of these calls comes from the id or the status.
  const auto approveFrom = [](std::string id) {
    return KivoPlatformApprovalResolution::make(std::move(id), KivoApprovalDecision::approve, Source::notification,
                                                KivoApprovalConfirmation::absent);
  };
  const std::vector<KivoPlatformApprovalSummary> rows = {pending};
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom(" \n "), rows),
            Disposition::unavailable(Reason::missingID));
  // Trimming applies to the requested id alone: "  a\n" finds the row "a", while further down "a"
  // does not find the row " a ".
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("  a\n"), rows), Disposition::execute(pending));
  // An unknown id and an empty list give the same reason as a row that is no longer pending, so a
  // caller cannot tell these apart.
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("b"), rows), Disposition::unavailable(Reason::notPending));
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("a"), {}), Disposition::unavailable(Reason::notPending));
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("a"), {row(" a ", "low")}),
            Disposition::unavailable(Reason::notPending));
  // Ids compare under canonical equivalence.
  const auto accented = row("caf\xC3\xA9", "low");
  // The row spells the accented letter as U+00E9 and the answer as e plus U+0301: different bytes,
  // equal text.
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("cafe\xCC\x81"), {accented}),
            Disposition::execute(accented));

  // The status is trimmed and lower-cased for the test, but the returned row must keep its
  // original text.
  const auto shouting = row("a", "low", "  PENDING \n");
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("a"), {shouting}), Disposition::execute(shouting));
  // "pending later" shows that the whole status has to match, not just its beginning.
  for (const char* status : {"", "approved", "pending later"}) {
    EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("a"), {row("a", "low", status)}),
              Disposition::unavailable(Reason::notPending))
        << status;
  }
  // The denied row comes first and settles the lookup, so the pending duplicate behind it is never
  // reached.
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(approveFrom("a"), {row("a", "low", "denied"), pending}),
            Disposition::unavailable(Reason::notPending));

  // Both the id and the source are unusable; expecting missingEvidence pins which check comes
  // first.
  KivoPlatformApprovalResolution noSource{"  ", true, std::nullopt, std::nullopt, KivoApprovalConfirmation::explicit_};
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(noSource, rows), Disposition::unavailable(Reason::missingEvidence));
  // A low-risk inbox approval would execute with either confirmation value, so the refusal comes
  // from the field being empty.
  KivoPlatformApprovalResolution noConfirmation{"a", true, std::nullopt, Source::kivoHubInbox, std::nullopt};
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(noConfirmation, rows),
            Disposition::unavailable(Reason::missingEvidence));
  KivoPlatformApprovalResolution bareDenial{"a", false, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(KivoApprovalDecisionPolicy::evaluate(bareDenial, rows), Disposition::execute(pending));
}

TEST(PlatformApproval, RowAndResolutionJSON) {
  KivoPlatformApprovalSummary full = row("a", "high");
  full.expectedEffect = "mail is sent";
  full.authorityRevision = "r1";
  expectRoundTrips(full);
  const Value object = jsonObjectOf(row("a", "high"));
  EXPECT_FALSE(hasKey(object, "authorityRevision"));
  // An optional member that holds a default Value reads as empty, just like a missing one, while a
  // missing createdAt is an error that names its key.
  EXPECT_EQ(decodeStateCache<KivoPlatformApprovalSummary>(withMember(object, "safeScope", Value())), row("a", "high"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoPlatformApprovalSummary>(withoutKey(object, "createdAt"), Kind::keyNotFound, "createdAt"));

  // The source and confirmation of a denial survive the round trip although the policy does not
  // use them.
  const KivoPlatformApprovalResolution made = KivoPlatformApprovalResolution::make(
      "a", KivoApprovalDecision::deny, Source::kivoHubCard, KivoApprovalConfirmation::explicit_, "no");
  EXPECT_FALSE(made.approve);
  EXPECT_EQ(made.decision(), KivoApprovalDecision::deny);
  expectRoundTrips(made);
  const Value bare = jsonObjectOf(KivoPlatformApprovalResolution{"a", true, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FALSE(hasKey(bare, "source"));
  EXPECT_FALSE(hasKey(bare, "confirmation"));
  // decision() is derived from approve and is not a described member, so it must not appear in the
  // JSON.
  EXPECT_FALSE(hasKey(bare, "decision"));
  EXPECT_EQ(decodeStateCache<KivoPlatformApprovalResolution>(withMember(bare, "source", Value("kivo_hub_card"))).source,
            Source::kivoHubCard);
  // An unknown source is an error instead of an empty optional, which would otherwise surface
  // later as missing evidence.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformApprovalResolution>(withMember(bare, "source", Value("watch")),
                                                              Kind::dataCorrupted, "source"));
  // The default of false in the struct does not apply to decoding: a missing answer must not turn
  // into a denial.
  EXPECT_TRUE(
      failsToDecodeAt<KivoPlatformApprovalResolution>(withoutKey(bare, "approve"), Kind::keyNotFound, "approve"));
  // Equality has to keep these apart because the policy does: it accepts a stated "absent" as
  // evidence but not an empty field.
  KivoPlatformApprovalResolution withAbsent{"a", true, std::nullopt, std::nullopt, KivoApprovalConfirmation::absent};
  EXPECT_NE(withAbsent, (KivoPlatformApprovalResolution{"a", true, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kivo
