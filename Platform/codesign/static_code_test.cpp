/*
 * Signs bundles and single files with certificates issued on the fly, then checks which error, or
 * none, validity checking returns. Most tests sign under one of the fixture's anchors, confirm
 * that the code verifies, alter one thing and compare the new result with the error meant for that
 * kind of damage. Locating the code, reading the signature and judging trust can fail separately,
 * so the expected error also shows how far a check got. Files live in a scratch directory, and the
 * trusted anchors are those held by the fixture's settings, so installed anchors play no part.
 */
#include "Platform/codesign/static_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::codesign {
namespace {

namespace stdfs = std::filesystem;
using testing::SigningFixture;

// Every term must hold, and they mirror what signedHostBundle signs: team, bundle identifier and
// application group. Change one side and the other has to follow. The group is signed as a
// one-element list, so the last term also relies on a plain string matching an entry of a list.
constexpr const char* kHostRequirement =
    R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and (identifier "com.velmora.korvane") and )"
    R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")";

// GoogleTest builds a new object for each test, so anchors and their keys are generated afresh and
// a signature made in one test means nothing to another.
class StaticCodeTest : public ::testing::Test {
 protected:
  // The request sets no identifier, so the signature takes it from the bundle's Info.json. A
  // failed signing is recorded as a test failure, but the path is still returned.
  std::string signedHostBundle(const std::string& name = "Korvane.app") {
    std::string bundle =
        SigningFixture::makeBundle(scratch.path(), name, "com.velmora.korvane", "/bin/true", "korvane");
    SigningRequest request;
    request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
    Status signedOk = signCode(bundle, world.developerIdentity("TEAM123456"), request);
    EXPECT_TRUE(signedOk.ok()) << (signedOk ? "" : signedOk.failure().describe());
    return bundle;
  }

  // Failures to locate the code come back through the same Status as failures to verify it, so a
  // test can expect codeNotFound and sealBroken in the same way.
  Status check(const std::string& path, const char* requirementText = nullptr, ValidityOptions options = {}) {
    Result<StaticCode> code = StaticCode::createWithPath(path);
    if (!code) return code.failure();
    if (requirementText == nullptr) return code->checkValidity(world.trust, nullptr, options);
    Result<Requirement> requirement = Requirement::parse(requirementText);
    EXPECT_TRUE(requirement.ok());
    return code->checkValidity(world.trust, &requirement.value(), options);
  }

  // Success is turned into signingFailed, which no caller expects from a check. A check that
  // passes when it should fail therefore shows up as a mismatch instead of reading an error that
  // isn't there.
  static CodeSignError errorOf(const Status& status) {
    return status.ok() ? CodeSignError::signingFailed : status.error();
  }

  platform::fs::testing::ScratchDir scratch;
  SigningFixture world;
};

TEST_F(StaticCodeTest, SignedBundleVerifiesAndStatesItsSigning) {
  std::string bundle = signedHostBundle();
  EXPECT_TRUE(check(bundle, kHostRequirement).ok());
  // The executable path names the same code as its bundle.
  EXPECT_TRUE(check(bundle + "/Contents/MacOS/korvane", kHostRequirement).ok());

  Result<StaticCode> code = StaticCode::createWithPath(bundle);
  ASSERT_TRUE(code.ok());
  Result<SigningInformation> information = code->signingInformation();
  ASSERT_TRUE(information.ok());
  EXPECT_EQ(information->identifier, "com.velmora.korvane");
  EXPECT_EQ(information->teamIdentifier, "TEAM123456");
  EXPECT_EQ(
      information->designatedRequirement,
      R"(identifier "com.velmora.korvane" and anchor apple generic and certificate leaf[subject.OU] = "TEAM123456")");
  // The reported path has its links resolved, so the expected one is made canonical too; otherwise
  // a scratch directory reached through a link would break the comparison.
  EXPECT_EQ(information->mainExecutablePath, stdfs::canonical(bundle).string() + "/Contents/MacOS/korvane");
  Result<Requirement> designated = code->designatedRequirement();
  ASSERT_TRUE(designated.ok());

  // The requirement stated by the signature is fed back in, which shows that freshly signed code
  // satisfies its own designated requirement.
  Result<VerifiedCode> verified = code->verify(world.trust, &designated.value());
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified->chain.anchor, AnchorRole::developer);
  // The signature carries just the leaf, because developerIdentity uses no intermediate.
  // Verification appends the anchor, giving two entries: 0 is the leaf and 1 the root.
  ASSERT_EQ(verified->facts.chain.size(), 2u);
  EXPECT_EQ(verified->facts.chain[1].subject.at("CN"), "Test Developer Root");
}

TEST_F(StaticCodeTest, RequirementsOfOtherTeamsIdentifiersAndEntitlementsFail) {
  std::string bundle = signedHostBundle();
  // The signature and chain are good here, so requirementUnsatisfied can only come from the text.
  // The second entry extends the real identifier, which shows that a shared prefix is not a match;
  // the last fails because the signer descends from the developer anchor, not the platform one.
  const char* refused[] = {
      R"(certificate leaf[subject.OU] = "OTHER12345")",
      R"(identifier "com.velmora.korvane.ostrel")",
      R"(entitlement["com.apple.security.application-groups"] = "group.other")",
      R"(anchor apple)",
  };
  for (const char* text : refused)
    EXPECT_EQ(errorOf(check(bundle, text)), CodeSignError::requirementUnsatisfied) << text;
}

// Every change after signing is caught, each with the reason a verifier reports.
TEST_F(StaticCodeTest, ChangesAfterSigningBreakTheSignature) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    CodeSignError expected;
  };
  // Damage to the sealed files gives sealBroken, while damage to the signature documents gives
  // signatureMalformed or signatureInvalid. Losing signature.json alone leaves a broken signature,
  // but losing the whole directory leaves code that counts as unsigned.
  const Case cases[] = {
      {"executable modified",
       [](const std::string& b) { SigningFixture::writeFile(b + "/Contents/MacOS/korvane", "#!/bin/sh\n"); },
       CodeSignError::sealBroken},
      {"Info.json modified",
       [](const std::string& b) {
         // The new text is still a valid Info.json with the same identifier and executable. The
         // bundle can thus be located, and the seal has to notice the change instead of
         // createWithPath reporting bundleMalformed.
         SigningFixture::writeFile(
             b + "/Contents/Info.json",
             R"({"CFBundleExecutable":"korvane","CFBundleIdentifier":"com.velmora.korvane","CFBundleVersion":"2"})");
       },
       CodeSignError::sealBroken},
      {"file added", [](const std::string& b) { SigningFixture::writeFile(b + "/Contents/Resources.txt", "x"); },
       CodeSignError::sealBroken},
      {"empty file added deep inside",
       [](const std::string& b) {
         // An empty file adds no content to compare, so its presence alone has to break the seal,
         // even two new directories down.
         stdfs::create_directories(b + "/Contents/a/b");
         SigningFixture::writeFile(b + "/Contents/a/b/c", "");
       },
       CodeSignError::sealBroken},
      {"link added", [](const std::string& b) { stdfs::create_symlink("/etc/passwd", b + "/Contents/link"); },
       CodeSignError::sealBroken},
      {"executable replaced by a link",
       [](const std::string& b) {
         // The link leads to the file the executable was copied from, so reading through it would
         // give the same bytes. The refusal has to come from its being a link.
         stdfs::remove(b + "/Contents/MacOS/korvane");
         stdfs::create_symlink("/bin/true", b + "/Contents/MacOS/korvane");
       },
       CodeSignError::sealBroken},
      {"file added to the signature directory",
       [](const std::string& b) { SigningFixture::writeFile(b + "/Contents/_CodeSignature/extra", "x"); },
       CodeSignError::signatureMalformed},
      {"seal edited",
       [](const std::string& b) {
         std::string path = b + "/Contents/_CodeSignature/seal.json";
         std::ifstream in(path);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         // Both strings are 25 characters long, so the document stays valid JSON and differs in
         // one letter. It still parses, and the failure comes from the leaf's signature over it.
         // If the group were not in the seal, find would return npos and replace would throw.
         text.replace(text.find("group.com.velmora.korvane"), 25, "group.com.velmora.korvanf");
         SigningFixture::writeFile(path, text);
       },
       CodeSignError::signatureInvalid},
      {"seal not JSON",
       [](const std::string& b) { SigningFixture::writeFile(b + "/Contents/_CodeSignature/seal.json", "{"); },
       CodeSignError::signatureMalformed},
      {"signature removed", [](const std::string& b) { stdfs::remove(b + "/Contents/_CodeSignature/signature.json"); },
       CodeSignError::signatureMalformed},
      {"signature directory removed", [](const std::string& b) { stdfs::remove_all(b + "/Contents/_CodeSignature"); },
       CodeSignError::codeUnsigned},
  };
  for (const Case& c : cases) {
    // Each case gets a bundle of its own, such as "file added.app". makeBundle rewrites the
    // executable and Info.json but clears nothing else, so a shared bundle would carry leftovers
    // from one case into the next.
    std::string bundle = signedHostBundle(std::string(c.name) + ".app");
    // Without this check, a bundle that was bad from the start could pass for one broken by the
    // change.
    ASSERT_TRUE(check(bundle).ok()) << c.name;
    c.change(bundle);
    EXPECT_EQ(errorOf(check(bundle, kHostRequirement)), c.expected) << c.name;
  }
}

TEST_F(StaticCodeTest, ChainsMustLeadToAConfiguredAnchor) {
  std::string bundle = SigningFixture::makeBundle(scratch.path(), "K.app", "com.velmora.korvane", "/bin/true");
  // This root is made just as the fixture's are but is not added to world.trust, so being a
  // well-formed self-signed authority is not enough.
  testing::Authority stranger = testing::makeAuthority("Unconfigured Root");
  ASSERT_TRUE(signCode(bundle, testing::makeIdentity(stranger, "TEAM123456"), {}).ok());
  EXPECT_EQ(errorOf(check(bundle)), CodeSignError::anchorUntrusted);
  // Settings without anchors trust nothing, so the same bundle gets the same error.
  EXPECT_EQ(errorOf(StaticCode::createWithPath(bundle)->checkValidity(TrustSettings())),
            CodeSignError::anchorUntrusted);

  // A leaf cannot sign certificates: a "leaf" issued by a leaf is refused.
  SigningIdentity leaf = world.developerIdentity("TEAM123456");
  testing::Authority fakeIntermediate{leaf.key, leaf.chain[0]};
  // The chain is the forged leaf, then the real leaf standing in as its intermediate. Both
  // signatures are good and the real leaf descends from the developer anchor, so what gives it
  // away is that the middle certificate is no authority.
  SigningIdentity forged = testing::makeIdentity(world.developerAnchor, "TEAM123456", {}, &fakeIntermediate);
  ASSERT_TRUE(signCode(bundle, forged, {}).ok());
  EXPECT_EQ(errorOf(check(bundle)), CodeSignError::signatureInvalid);

  // A certificate whose subject was edited after issue no longer verifies.
  SigningIdentity edited = world.developerIdentity("TEAM123456");
  // The anchor signed the certificate with the old unit, so its signature no longer fits the
  // contents. signCode accepts the edited identity, which leaves the refusal to verification.
  edited.chain[0].subject["OU"] = "OTHER12345";
  ASSERT_TRUE(signCode(bundle, edited, {}).ok());
  EXPECT_EQ(errorOf(check(bundle)), CodeSignError::signatureInvalid);
}

TEST_F(StaticCodeTest, IntermediateCertificatesAndFieldsReachRequirements) {
  const std::string marker = "1.2.840.113635.100.6.2.6";
  testing::Authority intermediate =
      testing::makeAuthority("Test Developer ID CA", &world.developerAnchor, {{marker, ""}});
  // With an intermediate given, its key signs the leaf and the developer anchor is not used
  // directly. The signature carries leaf and intermediate, which requirements address as
  // certificate leaf and certificate 1.
  SigningIdentity identity =
      testing::makeIdentity(world.developerAnchor, "59GAB85EFG", {{"1.2.840.113635.100.6.1.13", ""}}, &intermediate);
  std::string bundle = SigningFixture::makeBundle(scratch.path(), "Xcode.app", "com.apple.dt.Xcode", "/bin/true");
  ASSERT_TRUE(signCode(bundle, identity, {}).ok());
  // The leaf lacks the field named in the first alternative, so the second decides. It looks for
  // one field on the intermediate, another on the leaf, and the leaf's unit.
  const char* xcode =
      R"(identifier "com.apple.dt.Xcode" and ((anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists) or )"
      R"((anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "59GAB85EFG")))";
  EXPECT_TRUE(check(bundle, xcode).ok());

  // The platform's own tools: "anchor apple" holds only for the platform anchor.
  std::string tool = scratch / "xcodebuild";
  stdfs::copy_file("/bin/true", tool);
  SigningRequest request;
  request.identifier = "com.apple.dt.xcodebuild";
  ASSERT_TRUE(signCode(tool, world.platformIdentity(), request).ok());
  EXPECT_TRUE(check(tool, R"(anchor apple and identifier "com.apple.dt.xcodebuild")").ok());
  // The same file is signed again under the same identifier, so the signer's anchor is the one
  // thing that can turn the requirement from satisfied to unsatisfied.
  ASSERT_TRUE(signCode(tool, world.developerIdentity("TEAM123456"), request).ok());
  EXPECT_EQ(errorOf(check(tool, R"(anchor apple and identifier "com.apple.dt.xcodebuild")")),
            CodeSignError::requirementUnsatisfied);
}

TEST_F(StaticCodeTest, SingleFilesSealOnlyThemselves) {
  std::string tool = scratch / "tool";
  stdfs::copy_file("/bin/true", tool);
  SigningRequest request;
  request.identifier = "com.example.tool";
  ASSERT_TRUE(signCode(tool, world.developerIdentity("TEAM123456"), request).ok());
  // A single file has no Contents directory, so its documents sit beside it under _CodeSignature,
  // in a folder with the file's name.
  EXPECT_TRUE(stdfs::exists(scratch / "_CodeSignature/tool/seal.json"));
  // In a bundle an added file breaks the seal; beside a single file it doesn't count.
  SigningFixture::writeFile(scratch / "neighbour", "not part of the tool");
  EXPECT_TRUE(check(tool, R"(identifier "com.example.tool")").ok());
  SigningFixture::writeFile(tool, "changed");
  EXPECT_EQ(errorOf(check(tool)), CodeSignError::sealBroken);

  // The _CodeSignature directory made for "tool" is next to this file too, yet holds nothing under
  // its name, so the file is unsigned.
  std::string unsignedTool = scratch / "unsigned";
  stdfs::copy_file("/bin/true", unsignedTool);
  EXPECT_EQ(errorOf(check(unsignedTool)), CodeSignError::codeUnsigned);
  EXPECT_EQ(errorOf(check(scratch / "missing")), CodeSignError::codeNotFound);
  // A file identifier is required: files have no bundle keys.
  EXPECT_EQ(signCode(unsignedTool, world.developerIdentity("T"), {}).error(), CodeSignError::signingFailed);
}

// Nested code is pinned by its signature documents; its own files belong to its own seal.
TEST_F(StaticCodeTest, NestedBundlesArePinnedByTheirSignatures) {
  std::string host =
      SigningFixture::makeBundle(scratch.path(), "Korvane.app", "com.velmora.korvane", "/bin/true", "korvane");
  std::string service = SigningFixture::makeBundle(host + "/Contents/XPCServices", "Ostrel.xpc",
                                                   "com.velmora.korvane.ostrel", "/bin/true", "ostrel");
  SigningIdentity identity = world.developerIdentity("TEAM123456");
  // The inner bundle is signed first because the host's seal records its signature documents. In
  // the opposite order, the host's seal would be out of date at once.
  ASSERT_TRUE(signCode(service, identity, {}).ok());
  ASSERT_TRUE(signCode(host, identity, {}).ok());
  Result<SigningInformation> information = StaticCode::createWithPath(host)->signingInformation();
  ASSERT_TRUE(information.ok());
  EXPECT_TRUE(check(host, nullptr, ValidityOptions{true}).ok());

  // The service's documents stay as they were, so the host still passes by default. The deep check
  // and the check of the service itself hash the executable and fail.
  SigningFixture::writeFile(service + "/Contents/MacOS/ostrel", "changed");
  EXPECT_TRUE(check(host).ok());
  EXPECT_EQ(errorOf(check(host, nullptr, ValidityOptions{true})), CodeSignError::sealBroken);
  EXPECT_EQ(errorOf(check(service)), CodeSignError::sealBroken);

  // Signing the nested code again changes what the host pinned.
  ASSERT_TRUE(signCode(service, identity, {}).ok());
  // The service is valid again, but its documents are no longer those the host recorded. Signing
  // the host once more records the new ones.
  EXPECT_EQ(errorOf(check(host)), CodeSignError::sealBroken);
  ASSERT_TRUE(signCode(host, identity, {}).ok());
  EXPECT_TRUE(check(host, nullptr, ValidityOptions{true}).ok());

  // A signature planted in a plain folder after signing does not make the verifier skip it.
  stdfs::create_directories(host + "/Contents/Plain/Contents/_CodeSignature");
  // The seal is genuine but lies in a folder that was not nested code when the host was signed, so
  // it must count as an added file.
  stdfs::copy_file(service + "/Contents/_CodeSignature/seal.json",
                   host + "/Contents/Plain/Contents/_CodeSignature/seal.json");
  EXPECT_EQ(errorOf(check(host)), CodeSignError::sealBroken);
}

TEST_F(StaticCodeTest, MalformedBundlesAreReported) {
  stdfs::create_directories(scratch / "Empty.app");
  EXPECT_EQ(StaticCode::createWithPath(scratch / "Empty.app").error(), CodeSignError::bundleMalformed);
  stdfs::create_directories(scratch / "Bad.app/Contents");
  // Each entry spoils the information in one way, for example a missing executable, a number in
  // its place, or a name that climbs out of its directory. The error comes from createWithPath,
  // before any signature is looked for.
  const char* infos[] = {
      "[]",
      R"({"CFBundleIdentifier":"a"})",
      R"({"CFBundleIdentifier":"a","CFBundleExecutable":"../x"})",
      R"({"CFBundleIdentifier":"a","CFBundleExecutable":7})",
      R"({"CFBundleIdentifier":"","CFBundleExecutable":"x"})",
  };
  for (const char* info : infos) {
    SigningFixture::writeFile(scratch / "Bad.app/Contents/Info.json", info);
    EXPECT_EQ(StaticCode::createWithPath(scratch / "Bad.app").error(), CodeSignError::bundleMalformed) << info;
  }
}

}  // namespace
}  // namespace platform::codesign
