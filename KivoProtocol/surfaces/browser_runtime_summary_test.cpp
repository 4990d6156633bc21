/*
 * Pins the ready-made runtime summaries field by field, then their exact wire text, and checks how
 * runtime and profile JSON is decoded. The decoding cases start from one valid value and change a
 * single key, so a failure can be traced to that key. Errors are compared by kind and path, which
 * separates a missing key, a null, a wrong type and an unknown enum text.
 */
#include "KivoProtocol/surfaces/browser_runtime_summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;
using Kind = KivoBrowserRuntimeKind;

TEST(KivoBrowserRuntimeSummary, Presets) {
  struct Case {
    KivoBrowserRuntimeSummary preset;
    KivoBrowserRuntimeSummary expected;
  };
  const Case cases[] = {
      {KivoBrowserRuntimeSummary::webKitAppOwned(),
       {Kind::webKitAppOwned, "WebKit \xC2\xB7 app-owned", true, true, true, false}},
      {KivoBrowserRuntimeSummary::chromiumEmbedded(),
       {Kind::chromiumEmbedded, "Chromium \xC2\xB7 embedded", true, true, true, true}},
      {KivoBrowserRuntimeSummary::userBrowserBridge(),
       {Kind::userBrowserBridge, "User browser bridge", false, true, false, false}},
      {KivoBrowserRuntimeSummary::visualControl(), {Kind::visualControl, "Visual control", false, false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.preset, c.expected);
    expectRoundTrips(c.preset);
  }
  // Bytes are counted, not characters: 6 for WebKit, 1 space, 2 for the dot, 1 space and 9 for
  // app-owned make 19.
  EXPECT_EQ(KivoBrowserRuntimeSummary::webKitAppOwned().displayName.size(), 19u);
  EXPECT_NE(KivoBrowserRuntimeSummary::chromiumEmbedded(), KivoBrowserRuntimeSummary::webKitAppOwned());
  // Every read is a copy: changing one leaves the preset alone.
  KivoBrowserRuntimeSummary copy = KivoBrowserRuntimeSummary::visualControl();
  copy.displayName = "changed";
  EXPECT_EQ(KivoBrowserRuntimeSummary::visualControl().displayName, "Visual control");
  // The keys come out in alphabetical order, not in the order of the struct's fields, so kind
  // stands third. Adding or renaming a field changes this text.
  EXPECT_EQ(
      support::json::encode(KivoBrowserRuntimeSummary::visualControl(), wireEncoderSettings),
      R"({"displayName":"Visual control","isAppOwned":false,"kind":"visualControl","supportsDevToolsProtocol":false,)"
      R"("supportsPageSnapshots":false,"supportsTargetRefs":false})");
}

TEST(KivoBrowserRuntimeSummary, DecodingCases) {
  const Value runtime = toValue(KivoBrowserRuntimeSummary::chromiumEmbedded());
  const KivoBrowserProfileSummary profile{KivoBrowserProfileMode::workspace, "profile-1", "Work", true};
  expectRoundTrips(profile);
  const Value profileJSON = toValue(profile);
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  // The checks capture the surrounding values by reference, which holds because they run before
  // this test returns.
  const Case cases[] = {
      {"runtime without a flag",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserRuntimeSummary>(without(runtime, {"supportsDevToolsProtocol"}),
                                                              DecodingErrorKind::keyNotFound,
                                                              "supportsDevToolsProtocol"));
       }},
      {"runtime with an extra key",
       [&] {
         // An unknown key is ignored, so a sender may add fields without breaking this reader.
         EXPECT_EQ(fromValue<KivoBrowserRuntimeSummary>(replacing(runtime, {"version"}, Value(3))),
                   KivoBrowserRuntimeSummary::chromiumEmbedded());
       }},
      {"capital kind",
       [&] {
         // Enum texts are matched with case: only the first letter differs from a valid kind, and
         // the value is still refused.
         EXPECT_TRUE(failsToDecode<KivoBrowserRuntimeSummary>(replacing(runtime, {"kind"}, Value("WebKitAppOwned")),
                                                              DecodingErrorKind::dataCorrupted, "kind"));
       }},
      {"flags not checked against the kind",
       [&] {
         // The embedded Chromium preset has this flag set, yet a decoded false is kept for the
         // same kind.
         EXPECT_FALSE(
             fromValue<KivoBrowserRuntimeSummary>(replacing(runtime, {"isAppOwned"}, Value(false))).isAppOwned);
       }},
      {"cookie flag as text",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserProfileSummary>(
             replacing(profileJSON, {"sharesCookiesWithUserBrowsers"}, Value("true")), DecodingErrorKind::typeMismatch,
             "sharesCookiesWithUserBrowsers"));
       }},
      {"null profile id",
       [&] {
         // Null in a required field reports valueNotFound, whereas leaving the key out reports
         // keyNotFound.
         EXPECT_TRUE(failsToDecode<KivoBrowserProfileSummary>(replacing(profileJSON, {"profileID"}, Value()),
                                                              DecodingErrorKind::valueNotFound, "profileID"));
       }},
      {"unknown mode",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserProfileSummary>(replacing(profileJSON, {"mode"}, Value("persistent")),
                                                              DecodingErrorKind::dataCorrupted, "mode"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
  const auto kinds = support::json::allCases<Kind>();
  ASSERT_EQ(kinds.size(), 4u);
  // Fixes the declaration order of the kinds along with the text of the third.
  EXPECT_EQ(support::json::rawValue(kinds[2]), "userBrowserBridge");
  EXPECT_EQ(support::json::fromRawValue<KivoBrowserProfileMode>("ephemeral"), KivoBrowserProfileMode::ephemeral);
}

}  // namespace
}  // namespace kivo
