/*
 * Signs a scratch bundle with a test identity and checks that entitlements appear while its
 * signature verifies and vanish when it does not. The steps build on each other: the same bundle
 * is signed, altered, signed again and then checked against empty trust settings. A second test
 * uses the running test program itself.
 */
#include "Platform/appgroup/signature_signing_facts.h"

#include <gtest/gtest.h>

#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::appgroup {
namespace {

using codesign::EntitlementValue;
using codesign::SigningRequest;
using codesign::TrustSettings;
using codesign::testing::SigningFixture;

constexpr const char* kGroups = "com.apple.security.application-groups";

TEST(SignatureSigningFacts, EntitlementsComeOnlyFromAVerifiedSignature) {
  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string bundle =
      SigningFixture::makeBundle(scratch.path(), "Brannic.app", "com.velmora.korvane.runnerhost", "/bin/true");
  SigningRequest request;
  request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
  // The signing identity and world.trust come from the same fixture, which is why verification
  // succeeds below.
  ASSERT_TRUE(codesign::signCode(bundle, world.developerIdentity("TEAM123456"), request).ok());

  // This call names the main executable, the later ones the bundle directory; both forms must lead
  // to the same signed code.
  auto facts = SignatureSigningFacts::forCode(bundle + "/Contents/MacOS/main", world.trust);
  std::optional<EntitlementValue> groups = facts->entitlementValue(kGroups);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(codesign::entitlementMatchesText(*groups, "group.com.velmora.korvane"));
  // The request sealed the groups entitlement alone, so another key gives nothing even though the
  // signature verifies.
  EXPECT_FALSE(facts->entitlementValue("com.apple.security.app-sandbox"));
  ASSERT_TRUE(facts->verifiedCode());
  EXPECT_EQ(facts->verifiedCode()->information.identifier, "com.velmora.korvane.runnerhost");

  // Profiles are looked up in the bundle, with and without one.
  EXPECT_FALSE(facts->hasEmbeddedProvisioningProfile(bundle));
  // facts was built before this write. Its profile answer changes at once because that is a disk
  // lookup, while its entitlements stay as first verified; hence the new forCode call below.
  SigningFixture::writeFile(bundle + "/Contents/embedded.provisionprofile", "{}");
  EXPECT_TRUE(facts->hasEmbeddedProvisioningProfile(bundle));

  // The profile was added after signing: the signature no longer verifies, so no entitlement.
  EXPECT_FALSE(SignatureSigningFacts::forCode(bundle, world.trust)->entitlementValue(kGroups));
  // Signing again covers the added profile, so the bundle verifies and its entitlements return.
  ASSERT_TRUE(codesign::signCode(bundle, world.developerIdentity("TEAM123456"), request).ok());
  EXPECT_TRUE(SignatureSigningFacts::forCode(bundle, world.trust)->entitlementValue(kGroups));
  // Untrusted anchors and unsigned code give nothing.
  EXPECT_FALSE(SignatureSigningFacts::forCode(bundle, TrustSettings())->entitlementValue(kGroups));
  std::string unsignedBundle = SigningFixture::makeBundle(scratch.path(), "U.app", "com.example.u", "/bin/true");
  EXPECT_FALSE(SignatureSigningFacts::forCode(unsignedBundle, world.trust)->entitlementValue(kGroups));
}

// Depends on the test binary being unsigned; signing it with a trusted identity could change both
// answers.
TEST(SignatureSigningFacts, TheUnsignedTestProgramHasNoTeamAndNoEntitlements) {
  EXPECT_FALSE(ownTeamIdentifier(false));
  EXPECT_FALSE(SignatureSigningFacts::forRunningProgram(false)->entitlementValue(kGroups));
}

}  // namespace
}  // namespace platform::appgroup
