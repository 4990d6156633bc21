/*
 * Checks how strictly the plugin and guardian records are decoded, by changing one member of a
 * valid sample at a time. Each test first round-trips the sample and then encodes it. withMember
 * removes or replaces a member of that text, and the result must either decode to a known value or
 * fail with a given error kind at a given key.
 */
#include "KivoProtocol/operator/plugin_guardian_policy.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Rebuilds the object without the key and then appends the new value, so a replaced member moves
// to the end. Passing nullopt removes the member, while the text "null" stores a JSON null. The
// value is itself parsed as JSON, so a string needs its own quotes, as in R"("review")". The json
// argument must hold an object, since the result of asObject is dereferenced directly.
std::string withMember(const std::string& json, std::string_view key, std::optional<std::string_view> value) {
  Value object = support::json::parse(json);
  Value::Object members;
  for (const auto& member : *object.asObject()) {
    if (member.first != key) members.push_back(member);
  }
  if (value) members.emplace_back(std::string(key), support::json::parse(*value));
  return support::json::serialize(Value(std::move(members)));
}

TEST(KivoPluginSummaryCoding, TrustStateIsOptionalButNeverUnknown) {
  expectRoundTrips(samplePlugin());
  const std::string json = support::json::encode(samplePlugin());

  const std::string untrusted = withMember(json, "trustState", std::nullopt);
  const auto plugin = support::json::decode<KivoPluginSummary>(untrusted);
  EXPECT_FALSE(plugin.trustState);
  EXPECT_EQ(support::json::encode(plugin).find("trustState"), std::string::npos);
  // For an optional field an explicit null reads the same as a missing key.
  EXPECT_FALSE(support::json::decode<KivoPluginSummary>(withMember(json, "trustState", "null")).trustState);
  EXPECT_EQ(support::json::decode<KivoPluginSummary>(withMember(json, "trustState", R"("review")")).trustState,
            KivoPluginTrustState::review);

  struct Case {
    std::string json;
    DecodingErrorKind kind;
    std::string_view path;
  };
  // skillCount has a default of 0 in the struct, yet leaving out its key is an error: the default
  // never stands in for a missing required member. Likewise null is refused for permissions, which
  // is a plain list and not an optional one.
  const Case cases[] = {
      {withMember(json, "trustState", R"("suspicious")"), DecodingErrorKind::dataCorrupted, "trustState"},
      {withMember(json, "trustState", R"("Trusted")"), DecodingErrorKind::dataCorrupted, "trustState"},
      {withMember(json, "skillCount", std::nullopt), DecodingErrorKind::keyNotFound, "skillCount"},
      {withMember(json, "status", R"("broken")"), DecodingErrorKind::dataCorrupted, "status"},
      {withMember(json, "permissions", "null"), DecodingErrorKind::valueNotFound, "permissions"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsAt<KivoPluginSummary>(c.json, c.kind, c.path));

  // The keys are removed one after another from the same text. errorSummary is already unset in
  // samplePlugin, so for that key the removal changes nothing.
  std::string bare = json;
  for (const std::string_view key : {"summary", "errorSummary", "trustSummary"})
    bare = withMember(bare, key, std::nullopt);
  EXPECT_FALSE(support::json::decode<KivoPluginSummary>(bare).summary);
}

TEST(KivoGuardianPolicySummaryCoding, OptionalsStayApartFromTheirValues) {
  expectRoundTrips(sampleGuardian());
  const std::string json = support::json::encode(sampleGuardian());

  // The sample holds false here, so removing the key tests that "not stated" is kept apart from
  // "stated as false".
  const auto unsaid =
      support::json::decode<KivoGuardianPolicySummary>(withMember(json, "restrictedAppStoreMode", std::nullopt));
  EXPECT_FALSE(unsaid.restrictedAppStoreMode.has_value());
  EXPECT_EQ(support::json::encode(unsaid).find("restrictedAppStoreMode"), std::string::npos);

  const auto emptyList =
      support::json::decode<KivoGuardianPolicySummary>(withMember(json, "restrictedCapabilities", "[]"));
  const auto noList =
      support::json::decode<KivoGuardianPolicySummary>(withMember(json, "restrictedCapabilities", std::nullopt));
  // Stops the test if the list is absent, because the next line dereferences it.
  ASSERT_TRUE(emptyList.restrictedCapabilities);
  EXPECT_TRUE(emptyList.restrictedCapabilities->empty());
  EXPECT_FALSE(noList.restrictedCapabilities);
  // The comparison covers every field, so the two records differ only through the empty list
  // against the absent one, and encoding must preserve that difference.
  EXPECT_NE(emptyList, noList);
  EXPECT_NE(support::json::encode(emptyList).find(R"("restrictedCapabilities":[])"), std::string::npos);
  EXPECT_EQ(support::json::encode(noList).find("restrictedCapabilities"), std::string::npos);

  // The digit in quotes is a JSON string and isn't converted to a number.
  EXPECT_TRUE(failsAt<KivoGuardianPolicySummary>(withMember(json, "domainAllowlistCount", R"("0")"),
                                                 DecodingErrorKind::typeMismatch, "domainAllowlistCount"));
  EXPECT_TRUE(failsAt<KivoGuardianPolicySummary>(withMember(json, "computerUseEnabled", std::nullopt),
                                                 DecodingErrorKind::keyNotFound, "computerUseEnabled"));
  // Free text, not an approval policy value.
  EXPECT_EQ(support::json::decode<KivoGuardianPolicySummary>(withMember(json, "defaultApprovalPolicy", R"("whatever")"))
                .defaultApprovalPolicy,
            "whatever");
}

}  // namespace
}  // namespace kivo
