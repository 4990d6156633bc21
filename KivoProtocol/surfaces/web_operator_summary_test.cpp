/*
 * Takes two sample summaries, one with every optional empty and one with every optional set,
 * through JSON coding and comparison. The decoding cases each change one place in the full
 * sample's JSON and expect either a property of the decoded record or an error kind at an exact
 * path. Key counts, paths and comparisons all rest on what the samples contain, so a change to a
 * sample can break tests that do not mention it.
 */
#include "KivoProtocol/surfaces/web_operator_summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Leaves all eleven optionals empty, so that only the eight required members reach the JSON. The
// negative count has to come through coding unchanged.
KivoWebOperatorSummary bareSummary() {
  return {.isActive = true,
          .engineID = "webkit",
          .engineLabel = "WebKit",
          .sessionTitle = std::nullopt,
          .sessionURL = std::nullopt,
          .status = "Browsing",
          .trustSummary = "App-owned browser",
          .pendingApprovals = -1,
          .lastTimelineEvent = std::nullopt,
          .isUserBrowserSession = false,
          .browserProfile = std::nullopt,
          .browserRuntime = std::nullopt,
          .mission = std::nullopt,
          .replay = std::nullopt,
          .spotlight = std::nullopt,
          .downloadVault = std::nullopt,
          .chromiumLab = std::nullopt,
          .webMCP = std::nullopt,
          .updatedAt = at(760'000'000)};
}

// Starts from the bare sample and sets each of its eleven optionals. A new optional member needs a
// value here too, or the count of 19 keys no longer shows that every member is written.
KivoWebOperatorSummary fullSummary() {
  KivoWebOperatorSummary s = bareSummary();
  s.sessionTitle = "Checkout";
  s.sessionURL = "https://shop.example/checkout?step=2";
  s.lastTimelineEvent = "Filled the address";
  s.browserProfile = KivoBrowserProfileSummary{KivoBrowserProfileMode::ephemeral, "p-1", "Throw-away", false};
  s.browserRuntime = KivoBrowserRuntimeSummary::webKitAppOwned();
  s.mission = KivoBrowserMissionSummary::make("m-1", "Buy a lamp", KivoBrowserMissionPhase::waitingApproval, "Paying",
                                              3, 4, std::nullopt, std::nullopt, at(760'000'010));
  s.replay = KivoBrowserReplaySummary::make(
      {{"e1", "Opened", std::nullopt, "navigation", KivoBrowserReplayOutcome::neutral, at(760'000'001)}}, 1, "ok");
  // The rectangle has to be present, because the equality test writes to
  // `spotlight->normalizedRect->x`.
  s.spotlight = KivoBrowserSpotlightSummary{"a-1",
                                            "act-1",
                                            "Pay",
                                            "Pay now",
                                            std::nullopt,
                                            "purchase",
                                            std::nullopt,
                                            std::nullopt,
                                            "s-1",
                                            "t-1",
                                            std::nullopt,
                                            KivoBrowserNormalizedRect{0.5, 0.5, 0.25, 0.125},
                                            KivoBrowserSpotlightState::waiting,
                                            at(760'000'020),
                                            std::nullopt};
  // One item is needed: the decoding cases take `items[0]` and remove a key from it.
  s.downloadVault =
      KivoBrowserDownloadVaultSummary::make({{"d-1", "invoice.pdf", std::nullopt, std::nullopt, std::nullopt,
                                              KivoBrowserDownloadVaultStatus::checking, "Checking", at(760'000'030)}},
                                            1, 0);
  s.chromiumLab =
      KivoChromiumLabSummary{KivoChromiumLabStatus::disabled, std::nullopt, false, false, "Off", std::nullopt};
  // All defaults, which lie within the limits that decoding applies, so the record still
  // round-trips.
  s.webMCP = KivoWebMCPState{};
  return s;
}

TEST(KivoWebOperatorSummaryCoding, RoundTripsAndKeys) {
  expectRoundTrips(bareSummary());
  expectRoundTrips(fullSummary());
  const Value bare = toValue(bareSummary());
  // An empty optional is left out rather than written as null: 19 members less 11 empty optionals
  // gives 8 keys.
  EXPECT_EQ(bare.asObject()->size(), 8u);
  EXPECT_EQ(*bare.find("pendingApprovals")->asInt64(), -1);
  EXPECT_EQ(toValue(fullSummary()).asObject()->size(), 19u);
}

TEST(KivoWebOperatorSummaryCoding, DecodingCases) {
  const Value json = toValue(fullSummary());
  // The item is altered in a copy of the array, and one case below puts the whole list back under
  // `downloadVault.items`.
  Value::Array badItems = *json.find("downloadVault")->find("items")->asArray();
  badItems[0] = without(badItems[0], {"receivedAt"});
  // `kind` and `path` are read only when `decodes` is null, so rows that succeed leave them at
  // their defaults.
  struct Case {
    const char* what;
    Value json;
    std::function<bool(const KivoWebOperatorSummary&)> decodes;  // null: must fail as below
    DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
    const char* path = "";
  };
  // A list such as {"mission", "goal"} is a path to one nested key, not two keys, and the error
  // names it "mission.goal". A required key fails with keyNotFound when missing but valueNotFound
  // when null, while null for the optional mission simply reads as empty.
  const Case cases[] = {
      {"empty webMCP takes its defaults", replacing(json, {"webMCP"}, support::json::parse("{}")),
       [](const KivoWebOperatorSummary& s) {
         return s.webMCP && s.webMCP->status == KivoWebMCPStatus::unsupported &&
                s.webMCP->detail == "WebMCP is not available on this page.";
       }},
      {"null mission", replacing(json, {"mission"}, Value()),
       [](const KivoWebOperatorSummary& s) { return !s.mission && s.replay; }},
      {"no trustSummary", without(json, {"trustSummary"}), nullptr, DecodingErrorKind::keyNotFound, "trustSummary"},
      {"null engineID", replacing(json, {"engineID"}, Value()), nullptr, DecodingErrorKind::valueNotFound, "engineID"},
      {"spotlight with unknown state", replacing(json, {"spotlight", "state"}, Value("paused")), nullptr,
       DecodingErrorKind::dataCorrupted, "spotlight.state"},
      {"vault item without receivedAt", replacing(json, {"downloadVault", "items"}, Value(badItems)), nullptr,
       DecodingErrorKind::keyNotFound, "downloadVault.items[0].receivedAt"},
      {"mission stays strict", without(json, {"mission", "goal"}), nullptr, DecodingErrorKind::keyNotFound,
       "mission.goal"},
      {"runtime stays strict", without(json, {"browserRuntime", "isAppOwned"}), nullptr, DecodingErrorKind::keyNotFound,
       "browserRuntime.isAppOwned"},
      {"webMCP with a wrong type", replacing(json, {"webMCP", "tools"}, Value("none")), nullptr,
       DecodingErrorKind::typeMismatch, "webMCP.tools"},
      {"pending approvals as text", replacing(json, {"pendingApprovals"}, Value("1")), nullptr,
       DecodingErrorKind::typeMismatch, "pendingApprovals"},
      {"unknown keys", replacing(json, {"cursor"}, Value(1)),
       [](const KivoWebOperatorSummary& s) { return s == fullSummary(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A function built from nullptr is empty and tests as false, which sends the row to the
    // failure check.
    if (c.decodes) {
      EXPECT_TRUE(c.decodes(fromValue<KivoWebOperatorSummary>(c.json)));
    } else {
      EXPECT_TRUE(failsToDecode<KivoWebOperatorSummary>(c.json, c.kind, c.path));
    }
  }
}

TEST(KivoWebOperatorSummaryEquality, NestedRecordsCompareByTheirOwnEquality) {
  KivoWebOperatorSummary emptyReplay = bareSummary();
  // A replay that is present but has no events still differs from no replay at all.
  emptyReplay.replay = KivoBrowserReplaySummary::make({}, 0, std::nullopt);
  KivoWebOperatorSummary otherRect = fullSummary();
  // Differs from 0.5 by 0.0000001: coordinates compare exactly, with no tolerance.
  otherRect.spotlight->normalizedRect->x = 0.5000001;
  KivoWebOperatorSummary composed = bareSummary();
  composed.status = "\u00c5";
  KivoWebOperatorSummary decomposed = bareSummary();
  // Shows as the same letter as the composed form but has three bytes instead of two, and strings
  // compare by bytes.
  decomposed.status = "A\u030a";
  EXPECT_NE(emptyReplay, bareSummary());
  EXPECT_NE(otherRect, fullSummary());
  EXPECT_NE(composed, decomposed);
  // The two sides are built separately, so equality here is by content, nested records included.
  EXPECT_EQ(fullSummary(), fullSummary());
}

}  // namespace
}  // namespace kivo
