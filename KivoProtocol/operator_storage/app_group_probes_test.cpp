/*
 * Checks the probes mostly against made-up signing facts, so the outcome does not hang on how the
 * test program is signed. A table covers the search of the entitlement value, and a fixture covers
 * the combined rule by adding one fact after another, which makes the order of its expectations
 * matter. The last test asks about the running program itself.
 */
#include "KivoProtocol/operator_storage/app_group_probes.h"

#include <gtest/gtest.h>

namespace kivo::operator_storage {
namespace {

using platform::appgroup::Bundle;
using platform::appgroup::Environment;
using platform::appgroup::FakeSigningFacts;
using platform::codesign::EntitlementValue;

constexpr std::string_view kGroup = "group.com.velmora.korvane";

EntitlementValue groups(std::initializer_list<EntitlementValue> values) {
  return EntitlementValue(EntitlementValue::Array(values));
}

TEST(AppGroupProbes, TheEntitlementMustBeAnArrayNamingTheGroup) {
  struct Case {
    const char* label;
    EntitlementValue value;
    bool expected;
  };
  // The ".testflight" name begins with the wanted group and must still be refused, which rules out
  // a prefix match. A dictionary with the group as its key is refused too.
  const Case cases[] = {
      {"ours among others", groups({EntitlementValue("group.other"), EntitlementValue("group.com.velmora.korvane")}),
       true},
      {"non-texts skipped",
       groups(
           {EntitlementValue(true), EntitlementValue(std::int64_t{3}), EntitlementValue("group.com.velmora.korvane")}),
       true},
      {"only others", groups({EntitlementValue("group.com.velmora.korvane.testflight")}), false},
      {"empty array", groups({}), false},
      {"single text", EntitlementValue("group.com.velmora.korvane"), false},
      {"dictionary",
       EntitlementValue(EntitlementValue::Dictionary{{"group.com.velmora.korvane", EntitlementValue(true)}}), false},
      {"number", EntitlementValue(std::int64_t{1}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(entitlementValueContainsGroup(c.value, kGroup), c.expected) << c.label;
}

class AppGroupUse : public ::testing::Test {
 protected:
  void entitle() {
    facts.setEntitlement(std::string(kApplicationGroupsEntitlement),
                         groups({EntitlementValue("group.com.velmora.korvane")}));
  }
  FakeSigningFacts facts;
  std::optional<Bundle> bundle = Bundle{.path = "/Applications/Korvane.app", .executablePath = {}, .info = {}};
};

TEST_F(AppGroupUse, EntitledAndProvisionedOrUnderTest) {
  const Environment plain{{"HOME", "/home/kim"}};
  EXPECT_FALSE(canUseAppGroup(kGroup, bundle, plain, facts)) << "no entitlement";

  entitle();
  EXPECT_FALSE(canUseAppGroup(kGroup, bundle, plain, facts)) << "entitled, no profile, not under test";
  // The variable is set to an empty text: its presence is enough.
  EXPECT_TRUE(canUseAppGroup(kGroup, bundle, Environment{{"XCTestBundlePath", ""}}, facts));
  EXPECT_TRUE(canUseAppGroup(kGroup, bundle, Environment{{"XCTestSomethingElse", "1"}}, facts)) << "prefix rule";

  // From here on a plain environment will do, so a false answer comes from the missing bundle or
  // the wrong group.
  facts.setProvisioningProfileEmbedded(true);
  EXPECT_TRUE(canUseAppGroup(kGroup, bundle, plain, facts));
  EXPECT_FALSE(canUseAppGroup(kGroup, std::nullopt, plain, facts)) << "outside a bundle there is no profile";
  EXPECT_FALSE(canUseAppGroup("group.other", bundle, plain, facts));
}

TEST_F(AppGroupUse, TheRunnerHostFormLooksOnlyAtTheEntitlement) {
  EXPECT_FALSE(hasAppGroupEntitlement(facts));
  entitle();
  // Holds only while the group named in entitle() equals kivo::kAppGroupIdentifier, which this
  // form looks for.
  EXPECT_TRUE(hasAppGroupEntitlement(facts));
}

TEST(AppGroupProbes, AnUnsignedTestProgramCannotUseTheGroup) {
  // The missing entitlement is enough for false, even if the environment counts as a test.
  EXPECT_FALSE(canUseAppGroup(kGroup));
  EXPECT_FALSE(hasAppGroupEntitlement());
}

}  // namespace
}  // namespace kivo::operator_storage
