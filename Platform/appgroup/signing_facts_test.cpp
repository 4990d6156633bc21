/*
 * Checks the default unsigned facts, the profile lookup on disk, and the installing and removing
 * of a fake. The installed facts are shared by the whole process, so a test that installs some
 * must restore the default before it ends.
 */
#include "Platform/appgroup/signing_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::appgroup {
namespace {

constexpr std::string_view kGroupsKey = "com.apple.security.application-groups";

// Holds only while nothing is installed, so it relies on other tests cleaning up.
TEST(SigningFacts, AnUnsignedProgramHasNoEntitlements) { EXPECT_FALSE(signingFacts()->entitlementValue(kGroupsKey)); }

TEST(SigningFacts, ProvisioningProfileIsLookedUpInBothPlaces) {
  fs::testing::ScratchDir scratch;
  const UnsignedProgramFacts facts;
  EXPECT_FALSE(facts.hasEmbeddedProvisioningProfile(scratch.path()));
  EXPECT_FALSE(facts.hasEmbeddedProvisioningProfile(""));

  std::ofstream(scratch / "embedded.provisionprofile") << "p";
  EXPECT_TRUE(facts.hasEmbeddedProvisioningProfile(scratch.path()));
  EXPECT_TRUE(facts.hasEmbeddedProvisioningProfile(scratch.path() + "/"));

  // A second, empty directory, so that the profile under Contents is the only one that can match.
  fs::testing::ScratchDir other;
  ASSERT_EQ(::mkdir((other / "Contents").c_str(), 0700), 0);
  std::ofstream(other / "Contents/embedded.provisionprofile") << "p";
  EXPECT_TRUE(facts.hasEmbeddedProvisioningProfile(other.path()));
}

TEST(SigningFacts, InstalledFactsAreServedUntilRemoved) {
  auto fake = std::make_shared<FakeSigningFacts>();
  const codesign::EntitlementValue groups(codesign::EntitlementValue::Array{
      codesign::EntitlementValue("group.other"), codesign::EntitlementValue("group.com.velmora.korvane")});
  fake->setEntitlement(std::string(kGroupsKey), groups);
  fake->setProvisioningProfileEmbedded(true);
  installSigningFacts(fake);

  auto facts = signingFacts();
  EXPECT_EQ(facts->entitlementValue(kGroupsKey), groups);
  // The fake ignores the path and returns its flag.
  EXPECT_TRUE(facts->hasEmbeddedProvisioningProfile("/anywhere"));
  // facts and fake point to the same object, so the change shows without fetching the facts again.
  fake->removeEntitlement(kGroupsKey);
  EXPECT_FALSE(facts->entitlementValue(kGroupsKey));

  // Without this the fake would stay in force for later tests in the process.
  installSigningFacts(nullptr);
  EXPECT_FALSE(signingFacts()->entitlementValue(kGroupsKey));
  EXPECT_FALSE(signingFacts()->hasEmbeddedProvisioningProfile("/anywhere"));
}

}  // namespace
}  // namespace platform::appgroup
