/*
 * Checks the JSON coding and equality of the operator's rectangle, permission state, route, target
 * and action. Fixtures give the expected values and texts; the tests encode and decode against
 * them, then edit valid records to see what is accepted, dropped or refused. Reading is strict
 * about required keys, types and enumeration texts, but does not judge the range of a number or
 * the wording of a free text. Non-finite numbers are the exception on the writing side, where
 * encoding throws.
 */
#include "KivoProtocol/operator/operator_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/operator/testing/operator_test_fixtures.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoOperatorTargetCoding, FullAndMinimalRecordsWriteExactlyTheirKeys) {
  // The comparison is with complete texts, so it also shows that empty optionals are left out and
  // that keys follow the described order.
  EXPECT_EQ(support::json::encode(sampleRect()), sampleRectJSON);
  EXPECT_EQ(support::json::encode(samplePermissionState()), samplePermissionStateJSON);
  EXPECT_EQ(support::json::encode(fullRoute()), fullRouteJSON);
  EXPECT_EQ(support::json::encode(minimalRoute()), minimalRouteJSON);
  EXPECT_EQ(support::json::encode(fullTarget()), fullTargetJSON);
  EXPECT_EQ(support::json::encode(minimalTarget()), minimalTargetJSON);
  EXPECT_EQ(support::json::encode(fullAction()), fullActionJSON);
  EXPECT_EQ(support::json::encode(minimalAction()), minimalActionJSON);

  // The same texts are read back separately, which ties the decoder to the fixed format and not
  // merely to whatever the encoder writes.
  EXPECT_EQ(support::json::decode<KivoOperatorRect>(sampleRectJSON), sampleRect());
  EXPECT_EQ(support::json::decode<KivoOperatorPermissionState>(samplePermissionStateJSON), samplePermissionState());
  EXPECT_EQ(support::json::decode<KivoOperatorRoute>(fullRouteJSON), fullRoute());
  EXPECT_EQ(support::json::decode<KivoOperatorRoute>(minimalRouteJSON), minimalRoute());
  EXPECT_EQ(support::json::decode<KivoOperatorTarget>(fullTargetJSON), fullTarget());
  EXPECT_EQ(support::json::decode<KivoOperatorTarget>(minimalTargetJSON), minimalTarget());
  EXPECT_EQ(support::json::decode<KivoOperatorAction>(fullActionJSON), fullAction());
  EXPECT_EQ(support::json::decode<KivoOperatorAction>(minimalActionJSON), minimalAction());
}

TEST(KivoOperatorTargetCoding, RectAlwaysWritesItsFourNumbers) {
  // Zero is also the default of each field, yet all four keys must be written, because the decoder
  // refuses a rectangle that lacks one.
  EXPECT_EQ(support::json::encode(KivoOperatorRect{}), R"({"x":0,"y":0,"width":0,"height":0})");
  // The keys come in reverse order with an unknown depth among them: values are matched by key, so
  // height is 4 and x is 1 whatever their position.
  EXPECT_EQ(support::json::decode<KivoOperatorRect>(R"({"height":4,"width":3,"y":2,"x":1,"depth":9})"),
            (KivoOperatorRect{.x = 1, .y = 2, .width = 3, .height = 4}));
}

TEST(KivoOperatorTargetCoding, RoundTripsUnderPlainAndWireCoders) {
  // These go through the plain and the wire coder, so the records must survive both forms.
  expectRoundTrips(sampleRect());
  expectRoundTrips(samplePermissionState());
  expectRoundTrips(fullRoute());
  expectRoundTrips(minimalRoute());
  expectRoundTrips(fullTarget());
  expectRoundTrips(minimalTarget());
  expectRoundTrips(fullAction());
  expectRoundTrips(minimalAction());
}

TEST(KivoOperatorTargetCoding, NullOptionalsAreAbsentAndValuesAreStoredUnchanged) {
  const Value target = toValue(fullTarget());
  // A null rect must clear only the rectangle; the point and the other optionals of the target
  // stay.
  KivoOperatorTarget noRect = fullTarget();
  noRect.rect.reset();
  EXPECT_EQ(fromValue<KivoOperatorTarget>(replacing(target, {"rect"}, Value())), noRect);
  // The two values lie on either side of the range 0 to 1. Neither may be clamped, so 1.7 must not
  // turn into 1 nor -0.2 into 0.
  for (const double confidence : {1.7, -0.2}) {
    KivoOperatorTarget odd = fullTarget();
    odd.confidence = confidence;
    const KivoOperatorTarget read = fromValue<KivoOperatorTarget>(replacing(target, {"confidence"}, Value(confidence)));
    EXPECT_EQ(read, odd);
    EXPECT_EQ(support::json::encode(read), support::json::encode(odd));
  }

  KivoOperatorRoute noProvider = fullRoute();
  noProvider.providerID.reset();
  EXPECT_EQ(fromValue<KivoOperatorRoute>(replacing(toValue(fullRoute()), {"providerID"}, Value())), noProvider);

  // Any text is a permission state, the empty one included.
  const KivoOperatorPermissionState blank{};
  EXPECT_EQ(support::json::decode<KivoOperatorPermissionState>(support::json::encode(blank)), blank);

  const Value action = toValue(minimalAction());
  // The JSON texts differ from the enumerator names: AX stands for accessibility and
  // ask_every_step for askEveryStep. Renaming an enumerator must leave these texts alone, or
  // stored records stop reading.
  const auto read = fromValue<KivoOperatorAction>(
      replacing(replacing(action, {"verificationStrategy"}, Value("AX")), {"approvalPolicy"}, Value("ask_every_step")));
  EXPECT_EQ(read.verificationStrategy, KivoOperatorVerificationStrategy::accessibility);
  EXPECT_EQ(read.approvalPolicy, KivoOperatorApprovalPolicy::askEveryStep);
}

TEST(KivoOperatorTargetCoding, UnknownKeysAreIgnoredAndNotWrittenBack) {
  // Keys are matched with their exact case. Confidence with 9 is an unknown key and the confidence
  // of 0.5 is the one read, while axpath does not fill axPath.
  const std::string withExtras = R"({"extra":1,"id":"target-0","label":"Address bar","source":"accessibility",)"
                                 R"("Confidence":9,"confidence":0.5,"safetyClassification":"low","axpath":"x"})";
  const auto target = support::json::decode<KivoOperatorTarget>(withExtras);
  EXPECT_EQ(target, minimalTarget());
  EXPECT_EQ(support::json::encode(target), minimalTargetJSON);
  // providerId differs from providerID only in its last letter, so the route reads as one without
  // a provider and the key is not written back.
  const auto route = support::json::decode<KivoOperatorRoute>(
      R"({"id":"route-0","routeLabel":"On device","privacyClass":"local","reason":"Offline","providerId":"x"})");
  EXPECT_EQ(support::json::encode(route), minimalRouteJSON);
}

TEST(KivoOperatorTargetCoding, MissingNullOrMistypedValuesFailTheRecord) {
  // A number sent as text is not converted: "320" for the width fails with typeMismatch.
  expectRefusals(sampleRect(), {{{"height"}, std::nullopt, DecodingErrorKind::keyNotFound, "height"},
                                {{"x"}, Value(), DecodingErrorKind::valueNotFound, "x"},
                                {{"width"}, Value("320"), DecodingErrorKind::typeMismatch, "width"}});
  expectRefusals(samplePermissionState(),
                 {{{"accessibility"}, std::nullopt, DecodingErrorKind::keyNotFound, "accessibility"},
                  {{"screenRecording"}, std::nullopt, DecodingErrorKind::keyNotFound, "screenRecording"},
                  {{"automation"}, std::nullopt, DecodingErrorKind::keyNotFound, "automation"},
                  {{"browserAccess"}, std::nullopt, DecodingErrorKind::keyNotFound, "browserAccess"},
                  {{"filesAndFolders"}, std::nullopt, DecodingErrorKind::keyNotFound, "filesAndFolders"},
                  {{"cloudRouting"}, Value(), DecodingErrorKind::valueNotFound, "cloudRouting"}});
  // modelID may be missing or null, but a number in its place fails the whole route instead of
  // reading as absent.
  expectRefusals(fullRoute(), {{{"reason"}, std::nullopt, DecodingErrorKind::keyNotFound, "reason"},
                               {{"id"}, std::nullopt, DecodingErrorKind::keyNotFound, "id"},
                               {{"routeLabel"}, Value(), DecodingErrorKind::valueNotFound, "routeLabel"},
                               {{"privacyClass"}, std::nullopt, DecodingErrorKind::keyNotFound, "privacyClass"},
                               {{"modelID"}, Value(3), DecodingErrorKind::typeMismatch, "modelID"}});
  // The source accepts only its own texts, so the enumerator-like browserDOM is refused just as
  // dom is. A rect without its height fails the target; it is not dropped to an empty optional.
  expectRefusals(fullTarget(),
                 {{{"safetyClassification"}, std::nullopt, DecodingErrorKind::keyNotFound, "safetyClassification"},
                  {{"safetyClassification"}, Value("severe"), DecodingErrorKind::dataCorrupted, "safetyClassification"},
                  {{"source"}, Value("dom"), DecodingErrorKind::dataCorrupted, "source"},
                  {{"source"}, Value("browserDOM"), DecodingErrorKind::dataCorrupted, "source"},
                  {{"confidence"}, Value("0.9"), DecodingErrorKind::typeMismatch, "confidence"},
                  {{"rect", "height"}, std::nullopt, DecodingErrorKind::keyNotFound, "rect.height"},
                  {{"point", "y"}, std::nullopt, DecodingErrorKind::keyNotFound, "point.y"},
                  {{"bundleID"}, Value(false), DecodingErrorKind::typeMismatch, "bundleID"},
                  {{"label"}, Value(), DecodingErrorKind::valueNotFound, "label"}});
  // Booleans are read strictly: neither the text "true" nor the number 1 is taken for true. The
  // strategy text accessibility is refused here although the same word is a valid target source.
  expectRefusals(
      fullAction(),
      {{{"sensitiveData"}, std::nullopt, DecodingErrorKind::keyNotFound, "sensitiveData"},
       {{"sensitiveData"}, Value("true"), DecodingErrorKind::typeMismatch, "sensitiveData"},
       {{"reversible"}, Value(1), DecodingErrorKind::typeMismatch, "reversible"},
       {{"verificationStrategy"}, Value("accessibility"), DecodingErrorKind::dataCorrupted, "verificationStrategy"},
       {{"approvalPolicy"}, Value("askEveryStep"), DecodingErrorKind::dataCorrupted, "approvalPolicy"},
       {{"approvalReason"}, Value(7), DecodingErrorKind::typeMismatch, "approvalReason"},
       {{"expectedResult"}, std::nullopt, DecodingErrorKind::keyNotFound, "expectedResult"}});
  // The wrong type is the top-level value itself, so the coding path is empty.
  EXPECT_TRUE(failsToDecode<KivoOperatorTarget>(std::string_view("[]"), DecodingErrorKind::typeMismatch, ""));
}

TEST(KivoOperatorTargetCoding, NonFiniteNumbersAreRefusedOnEncoding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  KivoOperatorTarget target = minimalTarget();
  target.confidence = nan;
  EXPECT_THROW(support::json::encode(target), support::json::EncodingError);
  // Starting again from a fresh fixture leaves one bad number at a time. The full target is needed
  // because rect and point are optionals and must hold a value before they are reached through the
  // arrow.
  target = fullTarget();
  target.rect->width = -inf;
  EXPECT_THROW(support::json::encode(target), support::json::EncodingError);
  target = fullTarget();
  target.point->y = inf;
  EXPECT_THROW(encodeWire(target), support::json::EncodingError);
}

TEST(KivoOperatorTargetEquality, EveryFieldCountsAndTextsCompareByteForByte) {
  KivoOperatorTarget otherPath = fullTarget();
  otherPath.axPath = "AXWindow[0]/AXButton[4]";
  EXPECT_NE(otherPath, fullTarget());
  KivoOperatorAction otherRisk = fullAction();
  otherRisk.highRisk = false;
  EXPECT_NE(otherRisk, fullAction());
  // Canonically equivalent texts in different forms are different texts here.
  KivoOperatorTarget decomposed = fullTarget();
  // The first label spells the last letter as e followed by a combining accent, the second as one
  // code point. They look alike but differ in bytes, and no normalization makes them equal.
  decomposed.label = "Caf\u0065\u0301";
  KivoOperatorTarget precomposed = fullTarget();
  precomposed.label = "Caf\u00E9";
  EXPECT_NE(decomposed, precomposed);
  KivoOperatorRoute emptyModel = minimalRoute();
  // An optional holding an empty text is not the same as an empty optional, so the two routes
  // differ.
  emptyModel.modelID = "";
  EXPECT_NE(emptyModel, minimalRoute());
  KivoOperatorPermissionState cloud = samplePermissionState();
  cloud.cloudRouting = "allowed";
  EXPECT_NE(cloud, samplePermissionState());
  // Rectangles compare their numbers as doubles, where 0.0 equals -0.0, so equality here is by
  // numeric value and not by bit pattern.
  EXPECT_EQ((KivoOperatorRect{.x = 0.0}), (KivoOperatorRect{.x = -0.0}));
}

}  // namespace
}  // namespace kivo
