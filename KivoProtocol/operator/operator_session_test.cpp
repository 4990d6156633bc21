/*
 * Checks the JSON coding and equality of the operator session and its failures, alone and inside a
 * larger record. Most tests take a fixture, change one part of the value or of its Value tree, and
 * look at the decoded record, the error with its coding path, or the written text. The encoding
 * tests also cover the session's own toJSON, which builds the text in a separate buffer before
 * handing it to the caller's writer. That is why a failed encoding can be expected to leave
 * earlier output alone.
 */
#include "KivoProtocol/operator/operator_session.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {

// A stand-in for the aggregate that carries a session among other fields.
struct SessionHolder {
  // The fields are deliberately out of alphabetical order, with the session in the middle.
  // Declared order gives zeta, operatorSession, alpha and sorted order gives the reverse, so a
  // test can tell which of the two was used.
  std::string zeta;
  std::optional<KivoOperatorSession> operatorSession = std::nullopt;
  std::string alpha;

  friend bool operator==(const SessionHolder&, const SessionHolder&) = default;
};
// The codec works from this description, so the order listed here is the order of the keys in
// plain encoding.
BOOST_DESCRIBE_STRUCT(SessionHolder, (), (zeta, operatorSession, alpha))

namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoOperatorSessionCoding, FullAndMinimalRecordsWriteExactlyTheirKeys) {
  // The expected texts fix the order of the keys as well as their presence, so reordering a
  // described member list breaks these lines.
  EXPECT_EQ(support::json::encode(fullFailure()), fullFailureJSON);
  EXPECT_EQ(support::json::encode(minimalFailure()), minimalFailureJSON);
  EXPECT_EQ(support::json::encode(fullSession()), fullSessionJSON);
  EXPECT_EQ(support::json::encode(minimalSession()), minimalSessionJSON);

  EXPECT_EQ(support::json::decode<KivoOperatorFailure>(fullFailureJSON), fullFailure());
  EXPECT_EQ(support::json::decode<KivoOperatorFailure>(minimalFailureJSON), minimalFailure());
  EXPECT_EQ(support::json::decode<KivoOperatorSession>(fullSessionJSON), fullSession());
  EXPECT_EQ(support::json::decode<KivoOperatorSession>(minimalSessionJSON), minimalSession());
}

TEST(KivoOperatorSessionCoding, RoundTripsUnderPlainAndWireCoders) {
  expectRoundTrips(fullFailure());
  expectRoundTrips(minimalFailure());
  expectRoundTrips(fullSession());
  expectRoundTrips(minimalSession());
  // Nested in a larger record under sorted keys, the session keeps its place and its own order.
  const SessionHolder holder{.zeta = "z", .operatorSession = fullSession(), .alpha = "a"};
  // The wire coder sorts keys at both levels: alpha comes before operatorSession, and approvalMode
  // is the first key inside the session although id is declared first. This holds only because the
  // session's own writer takes over the settings of the outer one.
  const std::string wire = encodeWire(holder);
  // rfind with position 0 matches only at the start of the text, which makes it a prefix test.
  EXPECT_EQ(wire.rfind(R"({"alpha":"a","operatorSession":{"approvalMode":)", 0), 0u) << wire.substr(0, 80);
  EXPECT_EQ(decodeWire<SessionHolder>(wire), holder);
  // The plain coder must place the session's text between its neighbours unchanged, with the
  // commas around it still correct after the raw insertion.
  EXPECT_EQ(support::json::encode(holder), R"({"zeta":"z","operatorSession":)" + fullSessionJSON + R"(,"alpha":"a"})");
}

TEST(KivoOperatorSessionCoding, UnknownKeysAreIgnoredAndNotWrittenBack) {
  // One unknown key goes into the session itself and one into the nested mission, so both levels
  // must skip what they do not know.
  const Value extra =
      replacing(replacing(toValue(minimalSession()), {"schemaVersion"}, Value(2)), {"mission", "owner"}, Value("kim"));
  const auto read = fromValue<KivoOperatorSession>(extra);
  EXPECT_EQ(read, minimalSession());
  EXPECT_EQ(support::json::encode(read), minimalSessionJSON);
}

TEST(KivoOperatorSessionCoding, NullOptionalsAreAbsentAndEnumerationsReadExactly) {
  const Value session = toValue(fullSession());
  KivoOperatorSession noPlan = fullSession();
  noPlan.plan.reset();
  EXPECT_EQ(fromValue<KivoOperatorSession>(replacing(session, {"plan"}, Value())), noPlan);
  KivoOperatorSession noMode = fullSession();
  noMode.approvalMode.reset();
  EXPECT_EQ(fromValue<KivoOperatorSession>(replacing(session, {"approvalMode"}, Value())), noMode);

  const Value failure = toValue(fullFailure());
  KivoOperatorFailure noSuggestion = fullFailure();
  noSuggestion.recoverySuggestion.reset();
  // A missing key and a null one must give the same value, and neither may come back as a null
  // when the record is written.
  for (const Value& json :
       {without(failure, {"recoverySuggestion"}), replacing(failure, {"recoverySuggestion"}, Value())}) {
    const auto read = fromValue<KivoOperatorFailure>(json);
    EXPECT_EQ(read, noSuggestion);
    EXPECT_EQ(support::json::encode(read).find("recoverySuggestion"), std::string::npos);
  }

  // Enumerations are read by their JSON text, which uses underscores, and not by the enumerator's
  // name. The next test has the name approveThisSession refused.
  EXPECT_EQ(
      fromValue<KivoOperatorSession>(replacing(session, {"approvalMode"}, Value("approve_this_session"))).approvalMode,
      KivoOperatorApprovalPolicy::approveThisSession);
  EXPECT_EQ(fromValue<KivoOperatorSession>(replacing(session, {"state"}, Value("awaiting_approval"))).state,
            KivoOperatorSessionState::awaitingApproval);
}

TEST(KivoOperatorSessionCoding, OneBadNestedRecordLosesTheSession) {
  // Required lists fail when missing or null, so an empty list has to be sent as []. The rows with
  // longer paths damage a nested record, and the error must name the whole way to it, as in
  // currentStep.target.confidence.
  expectRefusals(fullSession(),
                 {{{"failures"}, std::nullopt, DecodingErrorKind::keyNotFound, "failures"},
                  {{"failures"}, Value(), DecodingErrorKind::valueNotFound, "failures"},
                  {{"recentSteps"}, std::nullopt, DecodingErrorKind::keyNotFound, "recentSteps"},
                  {{"observations"}, Value(), DecodingErrorKind::valueNotFound, "observations"},
                  {{"pendingApprovals"}, std::nullopt, DecodingErrorKind::keyNotFound, "pendingApprovals"},
                  {{"receipts"}, Value("none"), DecodingErrorKind::typeMismatch, "receipts"},
                  {{"mission"}, std::nullopt, DecodingErrorKind::keyNotFound, "mission"},
                  {{"permissionState"}, Value(), DecodingErrorKind::valueNotFound, "permissionState"},
                  {{"updatedAt"}, std::nullopt, DecodingErrorKind::keyNotFound, "updatedAt"},
                  {{"id"}, std::nullopt, DecodingErrorKind::keyNotFound, "id"},
                  {{"state"}, Value("awaitingApproval"), DecodingErrorKind::dataCorrupted, "state"},
                  {{"approvalMode"}, Value("approveThisSession"), DecodingErrorKind::dataCorrupted, "approvalMode"},
                  {{"mission", "state"}, Value("done"), DecodingErrorKind::dataCorrupted, "mission.state"},
                  {{"plan", "steps"}, std::nullopt, DecodingErrorKind::keyNotFound, "plan.steps"},
                  {{"currentStep", "target", "confidence"},
                   Value("high"),
                   DecodingErrorKind::typeMismatch,
                   "currentStep.target.confidence"},
                  {{"route", "reason"}, std::nullopt, DecodingErrorKind::keyNotFound, "route.reason"},
                  {{"permissionState", "cloudRouting"},
                   std::nullopt,
                   DecodingErrorKind::keyNotFound,
                   "permissionState.cloudRouting"}});
  const Value fullJSON = toValue(fullSession());
  // Replaces one list of the full session with a single element, so a damaged element is always at
  // index 0 and the rest of the session stays valid.
  const auto withOnly = [&](std::string_view list, Value element) {
    return replacing(fullJSON, {list}, Value(Value::Array{std::move(element)}));
  };
  const struct {
    Value json;
    std::string_view codingPath;
  } lists[] = {
      {withOnly("receipts", without(toValue(minimalReceipt()), {"createdAt"})), "receipts[0].createdAt"},
      {withOnly("observations", without(toValue(minimalObservation()), {"summary"})), "observations[0].summary"},
      {withOnly("pendingApprovals", without(toValue(minimalApproval()), {"requestedAt"})),
       "pendingApprovals[0].requestedAt"},
      {withOnly("recentSteps", without(toValue(minimalStep()), {"status"})), "recentSteps[0].status"},
      {withOnly("failures", without(toValue(minimalFailure()), {"kind"})), "failures[0].kind"},
  };
  // Each element lacks one required key. Skipping the bad element instead of failing the session
  // would break these checks.
  for (const auto& c : lists) {
    EXPECT_TRUE(failsToDecode<KivoOperatorSession>(c.json, DecodingErrorKind::keyNotFound, c.codingPath))
        << c.codingPath;
  }
}

// JSON has no NaN or infinity: a session holding one fails with the codec's encoding error, and
// what the caller had already written stays as it was.
TEST(KivoOperatorSessionCoding, NonFiniteNumbersFailTheEncodingAndWriteNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each of the four sessions holds one non-finite number at a different depth: in a list of
  // steps, in the current step, in the plan and in a receipt.
  KivoOperatorSession confidence = fullSession();
  confidence.recentSteps[1].target->confidence = nan;
  KivoOperatorSession rect = fullSession();
  rect.currentStep->target->rect->height = inf;
  KivoOperatorSession point = fullSession();
  point.plan->steps[1].target->point->x = -inf;
  // The minimal session gets a single receipt, so the NaN confidence of that receipt is the only
  // cause for failure.
  KivoOperatorSession receipt = minimalSession();
  receipt.receipts = {fullReceipt()};
  receipt.receipts[0].targetConfidence = nan;
  for (const KivoOperatorSession& session : {confidence, rect, point, receipt}) {
    EXPECT_THROW(support::json::encode(session), support::json::EncodingError);
    EXPECT_THROW(encodeWire(session), support::json::EncodingError);
    // An unfinished array stands for output the caller has already written. Without the separate
    // buffer in toJSON, the keys written before the bad number would remain after the comma.
    std::string out = "[1,";
    EXPECT_THROW(support::json::encodeAppend(out, session), support::json::EncodingError);
    EXPECT_EQ(out, "[1,");
  }
}

TEST(KivoOperatorSessionCoding, UnrelatedPartsAreStoredUnchanged) {
  // The current step is also a recent step, and a pending approval is already approved.
  const KivoOperatorSession session = fullSession();
  // These are assertions because the round trip below proves nothing about unrelated parts unless
  // the fixture really holds such a session.
  ASSERT_EQ(session.recentSteps[1], *session.currentStep);
  ASSERT_EQ(session.pendingApprovals[1].state, KivoOperatorApprovalState::approved);
  EXPECT_EQ(support::json::decode<KivoOperatorSession>(support::json::encode(session)), session);
}

TEST(KivoOperatorSessionEquality, OrderAndNestedListsCount) {
  KivoOperatorSession swapped = fullSession();
  std::swap(swapped.failures[0], swapped.failures[1]);
  EXPECT_NE(swapped, fullSession());
  KivoOperatorSession blockers = fullSession();
  // The swap is two lists deep, inside the first receipt, and must still make the sessions
  // unequal.
  std::swap(blockers.receipts[0].blockers[0], blockers.receipts[0].blockers[1]);
  EXPECT_NE(blockers, fullSession());
  KivoOperatorSession later = fullSession();
  later.updatedAt = at(786123502);
  EXPECT_NE(later, fullSession());
  // Two unedited values are equal, so the differences above come from the edits alone.
  EXPECT_EQ(fullSession(), fullSession());
}

}  // namespace
}  // namespace kivo
