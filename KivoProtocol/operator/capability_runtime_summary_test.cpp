/*
 * Checks how capabilities, invocations, plugins and an optional guardian policy are condensed into
 * counts, a headline and one next action, and how the resulting summary is coded as JSON. The
 * readiness tests build their inputs by changing a field or two of a shared sample, so an expected
 * count follows from the values named in the row. The coding tests encode a full sample, swap one
 * piece of its text and require the decode to fail with a given error kind at a given path. A
 * final test puts the summary inside another record, where error paths gain the outer field's
 * name.
 */
#include "KivoProtocol/operator/capability_runtime_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Availability = KivoCapabilityAvailabilityState;
using Lifecycle = KivoToolInvocationLifecycleState;

// The next action expected when a plugin is under review or revoked and no capability supplies an
// action of its own.
constexpr std::string_view kPluginTrust = "Review plugin trust before enabling an external ability bundle.";

// Clears the detail so that the sample's own text cannot play a part in the expected next action.
// Descriptors made with the default id share it, and they are still counted one by one: three of
// them give a total of 3.
KivoCapabilityDescriptor withAvailability(Availability availability, std::string id = "c") {
  KivoCapabilityDescriptor d = sampleDescriptor();
  d.id = std::move(id);
  d.availability = availability;
  d.availabilityDetail.reset();
  return d;
}

// An empty optional stands for a plugin that reports no trust state. Such a plugin counts towards
// the plugin total but is neither trusted nor up for review.
KivoPluginSummary withTrust(std::optional<KivoPluginTrustState> trust) {
  KivoPluginSummary p = samplePlugin();
  p.trustState = trust;
  return p;
}

// Varies the lifecycle state alone, which is what decides whether an invocation counts as active.
KivoCapabilityInvocation inState(Lifecycle state) {
  KivoCapabilityInvocation i = sampleInvocation();
  i.state = state;
  return i;
}

// With nothing registered the counts are 0 and the headline is still written out in full, while
// the next action is absent rather than an empty string.
TEST(KivoCapabilityReadiness, EmptyRegistry) {
  const auto summary = KivoCapabilityRuntimeSummary::makeReadinessSummary({}, {}, {}, std::nullopt);
  // Comparing the whole value covers every field at once, so a field that is left unset or wrongly
  // filled for empty input shows up here.
  EXPECT_EQ(summary, (KivoCapabilityReadinessSummary{.total = 0,
                                                     .ready = 0,
                                                     .approvalRequired = 0,
                                                     .limited = 0,
                                                     .blocked = 0,
                                                     .active = 0,
                                                     .pluginTotal = 0,
                                                     .trustedPlugins = 0,
                                                     .reviewPlugins = 0,
                                                     .headline = "0 ready \u2022 0 Ask First \u2022 0 optional "
                                                                 "setup \u2022 0 unavailable",
                                                     .nextAction = std::nullopt}));
  EXPECT_EQ(summary.headline,
            "0 ready \xE2\x80\xA2 0 Ask First \xE2\x80\xA2 0 optional setup \xE2\x80\xA2 0 unavailable");
}

// One table covers how inputs are sorted into counts and which action is suggested. Rows leave the
// inputs they do not need empty, so the counts of those groups must stay 0.
TEST(KivoCapabilityReadiness, Cases) {
  struct Case {
    std::string_view name;
    std::vector<KivoCapabilityDescriptor> capabilities;
    std::vector<KivoCapabilityInvocation> invocations;
    std::vector<KivoPluginSummary> plugins;
    std::optional<KivoGuardianPolicySummary> guardian;
    // Limited also takes in discovered capabilities. Blocked takes in blocked and unavailable
    // ones, and ready ones that the guardian policy restricts.
    std::array<std::int64_t, 9> counts;  // total ready approval limited blocked active plugins trusted review
    // Absent when nothing calls for action, as with active invocations alone or with plugins that
    // are neither under review nor revoked.
    std::optional<std::string_view> nextAction;
  };
  // The policy lists an id, not a category or a state. In its row the descriptor with the id
  // "restricted" claims to be ready but is counted as blocked; with the unavailable one that makes
  // 2 blocked, and 1 stays ready. The action then speaks of the policy, because the restricted
  // capability comes before the unavailable one.
  KivoGuardianPolicySummary restricted = sampleGuardian();
  restricted.restrictedAppStoreMode = true;
  restricted.restrictedCapabilities = std::vector<std::string>{"restricted"};
  // The two ordering rows hold the same three capabilities and give the same counts, yet the
  // action changes: it comes from the first capability that is not ready, not from the most
  // severe. Plugins are considered after capabilities, so a blocked capability hides the plugin
  // advice and a ready one does not. Of the ten lifecycle states, running, awaiting approval,
  // queued and verifying give the 4 active. Of the four plugins in the last row, the built-in and
  // the trusted one give the 2 trusted.
  const Case cases[] = {
      {"one plugin under review",
       {},
       {},
       {withTrust(KivoPluginTrustState::review)},
       std::nullopt,
       {0, 0, 0, 0, 0, 0, 1, 0, 1},
       kPluginTrust},
      {"first non-ready in order wins",
       {withAvailability(Availability::ready), withAvailability(Availability::limited),
        withAvailability(Availability::approvalRequired)},
       {},
       {},
       std::nullopt,
       {3, 1, 1, 1, 0, 0, 0, 0, 0},
       "Refresh capability state before using this capability."},
      {"reversed order",
       {withAvailability(Availability::approvalRequired), withAvailability(Availability::limited),
        withAvailability(Availability::ready)},
       {},
       {},
       std::nullopt,
       {3, 1, 1, 1, 0, 0, 0, 0, 0},
       "Approve it when Kivo asks, then retry."},
      {"ready capability, revoked plugin",
       {withAvailability(Availability::ready)},
       {},
       {withTrust(KivoPluginTrustState::revoked)},
       std::nullopt,
       {1, 1, 0, 0, 0, 0, 1, 0, 1},
       kPluginTrust},
      {"capability action before plugin trust",
       {withAvailability(Availability::blocked)},
       {},
       {withTrust(KivoPluginTrustState::review)},
       std::nullopt,
       {1, 0, 0, 0, 1, 0, 1, 0, 1},
       "Review the required access, then refresh capability state."},
      {"restricted ready capability",
       {withAvailability(Availability::ready), withAvailability(Availability::ready, "restricted"),
        withAvailability(Availability::unavailable)},
       {},
       {},
       restricted,
       {3, 1, 0, 0, 2, 0, 0, 0, 0},
       "Review the active policy before retrying."},
      {"discovered and blocked",
       {withAvailability(Availability::discovered), withAvailability(Availability::blocked)},
       {},
       {},
       std::nullopt,
       {2, 0, 0, 1, 1, 0, 0, 0, 0},
       "Refresh capability state before using this capability."},
      {"active invocations",
       {},
       {inState(Lifecycle::succeeded), inState(Lifecycle::running), inState(Lifecycle::awaitingApproval),
        inState(Lifecycle::queued), inState(Lifecycle::verifying), inState(Lifecycle::discovered),
        inState(Lifecycle::unavailable), inState(Lifecycle::failed), inState(Lifecycle::partial),
        inState(Lifecycle::cancelled)},
       {},
       std::nullopt,
       {0, 0, 0, 0, 0, 4, 0, 0, 0},
       std::nullopt},
      {"plugins by trust",
       {},
       {},
       {withTrust(std::nullopt), withTrust(KivoPluginTrustState::disabled), withTrust(KivoPluginTrustState::builtIn),
        withTrust(KivoPluginTrustState::trusted)},
       std::nullopt,
       {0, 0, 0, 0, 0, 0, 4, 2, 0},
       std::nullopt},
  };
  // The checks are non-fatal, so one failing row does not hide the rows after it; the row's name
  // in the message tells them apart.
  for (const Case& c : cases) {
    const auto s =
        KivoCapabilityRuntimeSummary::makeReadinessSummary(c.capabilities, c.invocations, c.plugins, c.guardian);
    // The order here must match the order of the expected array, since the two are compared by
    // position.
    const std::array<std::int64_t, 9> counts = {s.total,  s.ready,       s.approvalRequired, s.limited,      s.blocked,
                                                s.active, s.pluginTotal, s.trustedPlugins,   s.reviewPlugins};
    EXPECT_EQ(counts, c.counts) << c.name;
    EXPECT_EQ(s.nextAction, c.nextAction) << c.name;
    // Builds the headline from the summary's own counts, which the array comparison has already
    // checked. This ties the text to the fields: approval required is shown as "Ask First",
    // limited as "optional setup" and blocked as "unavailable". Active invocations and plugins do
    // not appear in it.
    EXPECT_EQ(s.headline, std::to_string(s.ready) + " ready \u2022 " + std::to_string(s.approvalRequired) +
                              " Ask First \u2022 " + std::to_string(s.limited) + " optional setup \u2022 " +
                              std::to_string(s.blocked) + " unavailable")
        << c.name;
  }
}

// A count of 1234 is large enough for a thousands separator to appear; "1,234" would fail.
TEST(KivoCapabilityReadiness, HeadlineHasNoGrouping) {
  const std::vector<KivoCapabilityDescriptor> many(1234, withAvailability(Availability::ready));
  EXPECT_EQ(KivoCapabilityRuntimeSummary::makeReadinessSummary(many, {}, {}, std::nullopt).headline,
            "1234 ready \u2022 0 Ask First \u2022 0 optional setup \u2022 0 unavailable");
}

// Covers the summary with its optional parts present and then with both removed, since an absent
// part takes a different path through the coder.
TEST(KivoCapabilityRuntimeSummaryCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(sampleRuntimeSummary());
  KivoCapabilityRuntimeSummary bare = sampleRuntimeSummary();
  bare.readiness.reset();
  bare.guardianPolicy.reset();
  const std::string json = support::json::encode(bare);
  // An absent readiness leaves no key behind, not even one holding null.
  EXPECT_EQ(json.find("\"readiness\""), std::string::npos);
  // Looks for the key followed by an opening brace, so this line rules out a policy object and
  // says nothing about a null.
  EXPECT_EQ(json.find(R"("guardianPolicy":{)"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoCapabilityRuntimeSummary>(json), bare);
  const std::string wire = encodeWire(bare);
  // The wire coder writes dates as ISO 8601 text, while the plain coder writes the same moment as
  // the number 780000040, counted in seconds from the start of 2001 in UTC.
  EXPECT_NE(wire.find(R"("updatedAt":"2025-09-19T18:40:40Z")"), std::string::npos) << wire;
}

// A single unreadable value inside a list or a nested object fails the whole decode; the element
// is not skipped and no default takes its place.
TEST(KivoCapabilityRuntimeSummaryCoding, OneBadElementFailsTheSnapshot) {
  const std::string json = support::json::encode(sampleRuntimeSummary());
  // Changes the first match in a fresh copy, which is why the expected paths point at index 0. A
  // text that is not found fails the test and leaves the copy intact, so a changed sample is
  // reported at the replacement itself.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = json;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    std::string json;
    DecodingErrorKind kind;
    std::string_view path;
  };
  // The kinds differ by cause. An enumeration given an unknown word or a number is corrupted data,
  // a null where a value is required is a missing value, a plain field of the wrong JSON type is a
  // type mismatch, and a renamed key is a missing key. The plugins row moves the old array under
  // the key "x" to keep the JSON well formed, so the null is what fails.
  const Case cases[] = {
      {replaced(R"("riskLevel":"sensitive")", R"("riskLevel":"risky")"), DecodingErrorKind::dataCorrupted,
       "capabilities[0].riskLevel"},
      {replaced(R"("riskLevel":"sensitive")", R"("riskLevel":3)"), DecodingErrorKind::dataCorrupted,
       "capabilities[0].riskLevel"},
      {replaced(R"("tone":"success")", R"("tone":null)"), DecodingErrorKind::valueNotFound,
       "highlightedCapabilities[0].tone"},
      {replaced(R"("state":"running")", R"("state":"active")"), DecodingErrorKind::dataCorrupted,
       "activeInvocations[0].state"},
      {replaced(R"("trustState":"trusted")", R"("trustState":"Trusted")"), DecodingErrorKind::dataCorrupted,
       "plugins[0].trustState"},
      {replaced(R"("computerUseEnabled":true)", R"("computerUseEnabled":1)"), DecodingErrorKind::typeMismatch,
       "guardianPolicy.computerUseEnabled"},
      {replaced(R"("headline")", R"("title")"), DecodingErrorKind::keyNotFound, "readiness.headline"},
      {replaced(R"("recentArtifacts")", R"("recentArtifactz")"), DecodingErrorKind::keyNotFound, "recentArtifacts"},
      {replaced(R"("plugins":[)", R"("plugins":null,"x":[)"), DecodingErrorKind::valueNotFound, "plugins"},
      {replaced(R"("updatedAt":780000040)", R"("updatedAt":"now")"), DecodingErrorKind::typeMismatch, "updatedAt"},
  };
  // The path is checked along with the kind, so a decode that fails for some other reason does not
  // pass.
  for (const Case& c : cases) EXPECT_TRUE(failsAt<KivoCapabilityRuntimeSummary>(c.json, c.kind, c.path));
}

// The autonomy aggregate carries the summary as an optional field; a failure inside fails it whole.
struct AggregateStandIn {
  std::optional<KivoCapabilityRuntimeSummary> capabilityRuntime;
  bool operator==(const AggregateStandIn&) const = default;
};
// Describing the struct gives the coder its member name, which becomes both the JSON key and the
// first part of the error path below.
BOOST_DESCRIBE_STRUCT(AggregateStandIn, (), (capabilityRuntime))

TEST(KivoCapabilityRuntimeSummaryCoding, TravelsInsideAnEnclosingRecord) {
  // The same value goes through the wire coder for the round trip and through the plain coder for
  // the failure.
  const AggregateStandIn holder{sampleRuntimeSummary()};
  EXPECT_EQ(decodeWire<AggregateStandIn>(encodeWire(holder)), holder);
  std::string json = support::json::encode(holder);
  // The length 21 is that of the replaced text, quotes and colon included. If the text were not
  // found, replace would throw std::out_of_range.
  json.replace(json.find(R"("category":"terminal")"), 21, R"("category":"studio")");
  // The field is optional, yet a value that is present and unreadable is an error rather than an
  // absent summary.
  EXPECT_TRUE(
      failsAt<AggregateStandIn>(json, DecodingErrorKind::dataCorrupted, "capabilityRuntime.capabilities[0].category"));
}

}  // namespace
}  // namespace kivo
