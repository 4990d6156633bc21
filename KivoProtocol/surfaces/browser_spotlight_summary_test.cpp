/*
 * Covers the clamping of page rectangles, the JSON form of a spotlight, and its equality. Two
 * builders give a spotlight with no optional field and one with all of them set; the other tests
 * derive their variants from these. Clamping belongs to make alone, so a decoded rectangle may lie
 * outside the unit square.
 */
#include "KivoProtocol/surfaces/browser_spotlight_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Designated initialisers name each field, including the empty ones, so the list must follow the
// declaration order of the struct.
KivoBrowserSpotlightSummary bareSpotlight() {
  return {.approvalID = "approval-1",
          .actionID = "action-1",
          .actionTitle = "Submit order",
          .targetLabel = "Place order",
          .targetRef = std::nullopt,
          .risk = "purchase",
          .origin = std::nullopt,
          .approvalScope = std::nullopt,
          .sessionID = "session-1",
          .tabID = "tab-1",
          .snapshotID = std::nullopt,
          .normalizedRect = std::nullopt,
          .state = KivoBrowserSpotlightState::waiting,
          .requestedAt = at(760'000'000),
          .expiresAt = std::nullopt};
}

// Fills the six optionals and moves the state off its default, so a round trip would notice a
// field that was dropped. The rectangle uses binary fractions, which doubles hold exactly.
KivoBrowserSpotlightSummary fullSpotlight() {
  KivoBrowserSpotlightSummary s = bareSpotlight();
  s.targetRef = "e42";
  s.origin = "https://shop.example/";
  s.approvalScope = "this order";
  s.snapshotID = "snap-7";
  s.normalizedRect = KivoBrowserNormalizedRect{0.25, 0.5, 0.125, 0.0625};
  s.state = KivoBrowserSpotlightState::executing;
  s.expiresAt = at(760'000'060);
  return s;
}

TEST(KivoBrowserNormalizedRect, MakeKeepsTheRectangleInTheUnitSquare) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in[4];
    double out[4];
  };
  // Moving x does not shrink the width: x -0.2 with width 0.5 becomes 0 with 0.5, though the right
  // edge was at 0.3. The last row ends exactly on both far edges and must come back unchanged.
  const Case cases[] = {
      {{-0.2, 0.5, 0.5, 0.9}, {0, 0.5, 0.5, 0.5}},
      {{1.5, 0, 0.3, 1}, {1, 0, 0, 1}},
      {{0.2, 0.3, -1, -0.5}, {0.2, 0.3, 0, 0}},
      {{0.25, 0.5, 0.75, 0.5}, {0.25, 0.5, 0.75, 0.5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KivoBrowserNormalizedRect::make(c.in[0], c.in[1], c.in[2], c.in[3]),
              (KivoBrowserNormalizedRect{c.out[0], c.out[1], c.out[2], c.out[3]}));
  }
  // A NaN fails every ordered test and passes through; a NaN x leaves the width unclamped.
  const KivoBrowserNormalizedRect withNaN = KivoBrowserNormalizedRect::make(nan, 0.5, 3, 0.7);
  EXPECT_TRUE(std::isnan(withNaN.x));
  // The room left is 1 - NaN, again NaN, and NaN < 3 is false, so 3 stays. The height still
  // depends on y alone: 1 - 0.5 cuts 0.7 to 0.5.
  EXPECT_EQ(withNaN.width, 3);
  EXPECT_EQ(withNaN.height, 0.5);
  EXPECT_NE(withNaN, withNaN);
}

TEST(KivoBrowserSpotlightCoding, RoundTripsAndKeys) {
  expectRoundTrips(bareSpotlight());
  expectRoundTrips(fullSpotlight());
  // Nine required fields are written here; the six optionals bring the full form to fifteen.
  EXPECT_EQ(toValue(bareSpotlight()).asObject()->size(), 9u);
  EXPECT_EQ(toValue(fullSpotlight()).asObject()->size(), 15u);
}

TEST(KivoBrowserSpotlightCoding, DecodingCases) {
  const Value json = toValue(fullSpotlight());
  struct Case {
    const char* what;
    Value json;
    std::function<bool(const KivoBrowserSpotlightSummary&)> decodes;  // null: must fail as below
    DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
    const char* path = "";
  };
  // Rows with a predicate must decode and satisfy it. Rows with nullptr must fail with the given
  // kind and dotted path, where a nested fault is reported as normalizedRect.height, not just as
  // the outer key.
  const Case cases[] = {
      {"unclamped rectangle",
       replacing(json, {"normalizedRect"}, support::json::parse(R"({"x":2,"y":-1,"width":5,"height":0.5})")),
       [](const KivoBrowserSpotlightSummary& s) {
         // The optional is compared directly with a rectangle, so an absent rectangle would also
         // fail the check.
         return s.normalizedRect == KivoBrowserNormalizedRect{2, -1, 5, 0.5};
       }},
      {"null targetRef", replacing(json, {"targetRef"}, Value()),
       [](const KivoBrowserSpotlightSummary& s) { return !s.targetRef && s.origin; }},
      {"null risk", replacing(json, {"risk"}, Value()), nullptr, DecodingErrorKind::valueNotFound, "risk"},
      {"capital state", replacing(json, {"state"}, Value("Waiting")), nullptr, DecodingErrorKind::dataCorrupted,
       "state"},
      {"rectangle without height", without(json, {"normalizedRect", "height"}), nullptr, DecodingErrorKind::keyNotFound,
       "normalizedRect.height"},
      {"rectangle with text", replacing(json, {"normalizedRect", "x"}, Value("0.1")), nullptr,
       DecodingErrorKind::typeMismatch, "normalizedRect.x"},
      {"no tabID", without(json, {"tabID"}), nullptr, DecodingErrorKind::keyNotFound, "tabID"},
      {"unknown key", replacing(json, {"button"}, Value(1)),
       [](const KivoBrowserSpotlightSummary& s) { return s == fullSpotlight(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.decodes) {
      EXPECT_TRUE(c.decodes(fromValue<KivoBrowserSpotlightSummary>(c.json)));
    } else {
      EXPECT_TRUE(failsToDecode<KivoBrowserSpotlightSummary>(c.json, c.kind, c.path));
    }
  }
}

TEST(KivoBrowserSpotlightEquality, PresenceBytesAndNaN) {
  KivoBrowserSpotlightSummary expiring = bareSpotlight();
  expiring.expiresAt = at(760'000'060);
  KivoBrowserSpotlightSummary composed = bareSpotlight();
  // Both labels display as the same word, but one uses single accented letters and the other plain
  // letters followed by combining accents. Equality does no Unicode normalisation, so they differ.
  composed.targetLabel = "R\u00e9sum\u00e9";
  KivoBrowserSpotlightSummary decomposed = bareSpotlight();
  decomposed.targetLabel = "Re\u0301sume\u0301";
  KivoBrowserSpotlightSummary withNaN = fullSpotlight();
  // Starts from the full spotlight because the bare one has no rectangle to reach through the
  // arrow.
  withNaN.normalizedRect->width = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(expiring, bareSpotlight());
  EXPECT_NE(composed, decomposed);
  // One NaN inside the nested rectangle makes the whole spotlight unequal to itself, so code that
  // detects changes by comparison would see a change each time.
  EXPECT_NE(withNaN, withNaN);
  EXPECT_EQ(fullSpotlight(), fullSpotlight());

  const auto cases = support::json::allCases<KivoBrowserSpotlightState>();
  const std::string_view expected[] = {"waiting", "executing", "completed", "denied", "failed"};
  // Stops the test on a size mismatch, since the loop below indexes both lists together.
  ASSERT_EQ(cases.size(), std::size(expected));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
}

}  // namespace
}  // namespace kivo
