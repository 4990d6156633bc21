/*
 * Builds small fake Xcode bundles, signs them with certificates made for the test, and runs the
 * toolchain inspection on them. Some tests recompute the identity digest from the files; the
 * others damage one property and compare the refusal text. Order matters throughout: tools are
 * signed before the bundle, because the bundle's seal covers them. A test that edits a file
 * therefore signs again, unless the broken seal is what it wants to see.
 */
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/plist/property_list.h"
#include "Support/hex/sha256_hex.h"

namespace brannic {
namespace apple_toolchain_testing = kivo::apple_toolchain::apple_toolchain_testing;
namespace apple_toolchain_text = kivo::apple_toolchain::apple_toolchain_text;
using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::apple_toolchain::signatureStatus;
using kivo::apple_toolchain::signatureValidationFailedText;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

namespace stdfs = std::filesystem;
namespace codesign = platform::codesign;
using codesign::testing::SigningFixture;

// The certificate extension that bundleSigner_ carries and the plain platform identity lacks.
// Without it the bundle requirement is not satisfied, as the signing-chain test shows.
const std::map<std::string, std::string, std::less<>> kStoreMarker{{"1.2.840.113635.100.6.1.9", ""}};
// These paths start at the bundle root, not at the developer directory that the inspection takes.
constexpr const char* kSimulatorSettings =
    "Contents/Developer/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk/SDKSettings.plist";
constexpr const char* kMacSettings =
    "Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk/SDKSettings.plist";
constexpr const char* kXcodebuild = "Contents/Developer/usr/bin/xcodebuild";
constexpr const char* kSwift = "Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/swift";
constexpr const char* kFrontend = "Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/swift-frontend";

// Binary mode keeps the bytes exact, as digests are computed from the result.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  SigningFixture::writeFile(path, text);
}

std::string settings(const std::string& name) {
  return platform::plist::writeXMLPropertyList(
      platform::plist::PropertyList::dictionary({{"CanonicalName", platform::plist::PropertyList(name)}}));
}

// A fake Xcode bundle laid out and signed in a scratch directory by the test's own anchors.
class AppleToolchainTest : public ::testing::Test {
 protected:
  // Uses world_, so world_ must stay declared before bundleSigner_; members are initialized in
  // declaration order.
  AppleToolchainTest()
      : bundleSigner_(codesign::testing::makeIdentity(world_.platformAnchor, std::nullopt, kStoreMarker)) {}

  // Lays out and signs a complete bundle that the inspection accepts. Tests start from it and
  // spoil one thing at a time.
  std::string make(const std::string& name, bool withSimulator = true) {
    const std::string bundle =
        SigningFixture::makeBundle(scratch_.path(), name, "com.apple.dt.Xcode", "/bin/true", "Xcode");
    // Replaces the property list that makeBundle wrote, so that the version string the inspection
    // reports is present.
    writeText(bundle + "/Contents/Info.plist",
              platform::plist::writeXMLPropertyList(platform::plist::PropertyList::dictionary({
                  {"CFBundleIdentifier", platform::plist::PropertyList("com.apple.dt.Xcode")},
                  {"CFBundleShortVersionString", platform::plist::PropertyList("16.2")},
              })));
    writeTool(bundle + "/" + kXcodebuild, "#!/bin/sh\necho xcodebuild\n");
    writeTool(bundle + "/" + kSwift, "#!/bin/sh\necho swift\n");
    writeTool(bundle + "/" + kFrontend, "#!/bin/sh\necho swift\n");  // a copy: seals refuse links
    writeText(bundle + "/" + kMacSettings, settings("macosx15.2"));
    if (withSimulator) writeText(bundle + "/" + kSimulatorSettings, settings("iphonesimulator18.2"));
    // The seal over the bundle includes the tools and their signatures, so signing them afterwards
    // would break it.
    signTools(bundle);
    sign(bundle);
    return bundle;
  }

  // The mode becomes exactly 0750, replacing what the file was created with, so the scripts are
  // executable.
  static void writeTool(const std::string& path, const std::string& text) {
    writeText(path, text);
    stdfs::permissions(path, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec);
  }

  static codesign::SigningRequest named(const std::string& identifier) {
    codesign::SigningRequest request;
    request.identifier = identifier;
    return request;
  }

  // Signs the driver under a selectable identifier and both compiler files under the frontend's.
  // ASSERT_TRUE leaves only this helper, so after a failed signing the calling test is marked
  // failed but goes on.
  void signTools(const std::string& bundle, const std::string& driverIdentifier = "com.apple.dt.xcodebuild") {
    const codesign::SigningIdentity tools = world_.platformIdentity();
    ASSERT_TRUE(codesign::signCode(bundle + "/" + kXcodebuild, tools, named(driverIdentifier)).ok());
    for (const char* compiler : {kSwift, kFrontend}) {
      ASSERT_TRUE(codesign::signCode(bundle + "/" + compiler, tools, named("com.apple.swift-frontend")).ok());
    }
  }

  // Without an identity the bundle gets the accepted signer. Calling it again on the same bundle
  // replaces the seal after an edit or change of signer.
  void sign(const std::string& bundle, const codesign::SigningIdentity* identity = nullptr) {
    ASSERT_TRUE(codesign::signCode(bundle, identity ? *identity : bundleSigner_, {}).ok());
  }

  RunnerHostAppleToolchain inspect(const std::string& bundle) {
    return RunnerHostAppleToolchain::inspect(bundle + "/Contents/Developer", world_.trust);
  }

  // An empty string means that the bundle was accepted, which the signing-chain test uses as its
  // success case.
  std::string refusal(const std::string& bundle) {
    try {
      inspect(bundle);
      return "";
    } catch (const RunnerHostLinuxError& error) {
      return error.what();
    }
  }

  platform::fs::testing::ScratchDir scratch_;
  SigningFixture world_;
  codesign::SigningIdentity bundleSigner_;
};

TEST_F(AppleToolchainTest, IdentityIsTheDigestOfTheSevenLines) {
  const std::string bundle = make("Xcode.app");
  const std::string developer = bundle + "/Contents/Developer";
  const RunnerHostAppleToolchain toolchain = inspect(bundle);
  const std::string toolDigest = support::hex::sha256Hex(readText(bundle + "/" + kSwift));
  // Seven lines joined by six newlines, with none at the end: directory, Info.plist, xcodebuild,
  // swift, swift-frontend, macOS settings, simulator settings. The tool digest appears twice
  // because both compiler files hold the same text.
  const std::string lines = developer + "\n" + support::hex::sha256Hex(readText(bundle + "/Contents/Info.plist")) +
                            "\n" + support::hex::sha256Hex(readText(bundle + "/" + kXcodebuild)) + "\n" + toolDigest +
                            "\n" + toolDigest + "\n" + support::hex::sha256Hex(readText(bundle + "/" + kMacSettings)) +
                            "\n" + support::hex::sha256Hex(readText(bundle + "/" + kSimulatorSettings));
  EXPECT_EQ(toolchain.identity, support::hex::sha256Hex(lines));
  EXPECT_EQ(toolchain.developerDirectory, developer);
  EXPECT_EQ(toolchain.version, "16.2");
  EXPECT_EQ(toolchain.macOSSDK, developer + "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk");
  EXPECT_EQ(toolchain.iOSSimulatorSDK,
            developer + "/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk");
  EXPECT_EQ(inspect(bundle), toolchain);  // the same bytes, the same identity
}

// For each hashed file, compares a bundle with one altered byte against an unaltered one at the
// same path. Both are validly signed, so the inspection completes and only the digest can differ.
TEST_F(AppleToolchainTest, OneChangedByteInAnyHashedFileChangesTheIdentity) {
  const std::string original = inspect(make("Xcode.app")).identity;
  for (const std::string& file : {std::string("Contents/Info.plist"), std::string(kXcodebuild), std::string(kSwift),
                                  std::string(kFrontend), std::string(kMacSettings), std::string(kSimulatorSettings)}) {
    const std::string bundle = make("Variant.app");
    std::string bytes = readText(bundle + "/" + file);
    // Flips the lowest bit of the second-to-last byte. In the scripts the last byte is the
    // newline, so "swift" becomes "swifu" and the line structure stays.
    bytes[bytes.size() - 2] ^= 0x01;
    writeText(bundle + "/" + file, bytes);
    // An edited tool needs its own new signature before the bundle is sealed; for the other files
    // the seal is enough.
    if (file.find("/usr/bin/") != std::string::npos) signTools(bundle);
    sign(bundle);
    const std::string changed =
        RunnerHostAppleToolchain::inspect(bundle + "/Contents/Developer", world_.trust).identity;
    // The directory text is the first line: compare against the same place.
    stdfs::remove_all(scratch_.path() + "/Reference.app");
    // Moving the altered bundle away frees its path for the unaltered one. With the directory line
    // equal, a difference must come from the file's digest.
    stdfs::rename(bundle, scratch_.path() + "/Reference.app");
    EXPECT_NE(changed, inspect(make("Variant.app")).identity) << file;
    stdfs::remove_all(scratch_.path() + "/Variant.app");
    stdfs::remove_all(scratch_.path() + "/Reference.app");
  }
  // Building and signing the bundle anew at the same path gives the same identity, so the
  // signatures themselves do not enter the digest.
  EXPECT_EQ(inspect(make("Xcode.app")).identity, original);
}

TEST_F(AppleToolchainTest, WithoutTheSimulatorPlatformTheSeventhLineSaysSo) {
  const std::string bundle = make("Xcode.app", /*withSimulator=*/false);
  const RunnerHostAppleToolchain toolchain = inspect(bundle);
  EXPECT_FALSE(toolchain.iOSSimulatorSDK.has_value());
  // The missing SDK is replaced by fixed words instead of being dropped, so the text still has
  // seven lines and cannot be confused with a shorter list.
  const std::string lines = bundle + "/Contents/Developer\n" +
                            support::hex::sha256Hex(readText(bundle + "/Contents/Info.plist")) + "\n" +
                            support::hex::sha256Hex(readText(bundle + "/" + kXcodebuild)) + "\n" +
                            support::hex::sha256Hex(readText(bundle + "/" + kSwift)) + "\n" +
                            support::hex::sha256Hex(readText(bundle + "/" + kFrontend)) + "\n" +
                            support::hex::sha256Hex(readText(bundle + "/" + kMacSettings)) + "\nno-ios-simulator-sdk";
  EXPECT_EQ(toolchain.identity, support::hex::sha256Hex(lines));
}

TEST_F(AppleToolchainTest, BothSigningChainsOfTheXcodeRequirementAreAccepted) {
  // The second accepted chain runs through an intermediate authority, and both the intermediate
  // and the leaf carry their own marker extension.
  const codesign::testing::Authority intermediate = codesign::testing::makeAuthority(
      "Developer ID Certification Authority", &world_.developerAnchor, {{"1.2.840.113635.100.6.2.6", ""}});
  const codesign::SigningIdentity developerID = codesign::testing::makeIdentity(
      world_.developerAnchor, "59GAB85EFG", {{"1.2.840.113635.100.6.1.13", ""}}, &intermediate);
  const std::string bundle = make("Xcode.app");
  sign(bundle, &developerID);
  EXPECT_EQ(refusal(bundle), "");

  // Same chain and leaf extension as the accepted signer, so the team identifier alone causes the
  // refusal.
  const codesign::SigningIdentity otherTeam = codesign::testing::makeIdentity(
      world_.developerAnchor, "OTHERTEAM1", {{"1.2.840.113635.100.6.1.13", ""}}, &intermediate);
  sign(bundle, &otherTeam);
  EXPECT_EQ(refusal(bundle),
            signatureValidationFailedText(signatureStatus(codesign::CodeSignError::requirementUnsatisfied)));

  // The anchor is the accepted one, so trust in the chain is not enough without the marker.
  const codesign::SigningIdentity unmarked = world_.platformIdentity();  // no store marker
  sign(bundle, &unmarked);
  EXPECT_EQ(refusal(bundle),
            signatureValidationFailedText(signatureStatus(codesign::CodeSignError::requirementUnsatisfied)));
}

TEST_F(AppleToolchainTest, Refusals) {
  using E = codesign::CodeSignError;
  const std::string unsatisfied = signatureValidationFailedText(signatureStatus(E::requirementUnsatisfied));

  std::string bundle = make("Unsigned.app");
  writeTool(bundle + "/" + kSwift, "#!/bin/sh\necho unsigned\n");
  // The signature of a script lies in a separate file. Leaving it would give a tool that was
  // altered after signing; deleting it gives one that is unsigned. The bundle is then sealed
  // again, so its own seal is not what refuses.
  stdfs::remove_all(bundle + "/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/_CodeSignature/swift");
  sign(bundle);
  EXPECT_EQ(refusal(bundle), signatureValidationFailedText(signatureStatus(E::codeUnsigned)));

  bundle = make("Renamed.app");
  // The signature is valid and from the right signer; only the driver's identifier is wrong, which
  // the tool requirement has to notice.
  signTools(bundle, "com.apple.other");
  sign(bundle);
  EXPECT_EQ(refusal(bundle), unsatisfied);

  bundle = make("Edited.app");
  // One added space still leaves readable settings, so only the seal reveals the edit.
  std::ofstream(bundle + "/" + kMacSettings, std::ios::app) << " ";  // no new seal
  EXPECT_EQ(refusal(bundle), signatureValidationFailedText(signatureStatus(E::sealBroken)));

  bundle = make("Empty.app");
  // Sealed again after being emptied, so the signature holds and the size rule answers. The
  // over-budget sentence covers an empty file too.
  writeText(bundle + "/Contents/Info.plist", "");
  sign(bundle);
  EXPECT_EQ(refusal(bundle), std::string(apple_toolchain_text::dataOverBudget));

  bundle = make("Other.app");
  // The identifier is right but the version string is absent, and that alone makes it no Xcode
  // bundle.
  writeText(bundle + "/Contents/Info.plist",
            platform::plist::writeXMLPropertyList(platform::plist::PropertyList::dictionary(
                {{"CFBundleIdentifier", platform::plist::PropertyList("com.apple.dt.Xcode")}})));
  sign(bundle);
  EXPECT_EQ(refusal(bundle), std::string(apple_toolchain_text::notXcodeBundle));

  bundle = make("Real.app");
  // The target is a valid bundle; it is refused because the given path reaches it through a link.
  stdfs::create_directory_symlink(bundle, scratch_.path() + "/Linked.app");
  EXPECT_EQ(refusal(scratch_.path() + "/Linked.app"), std::string(apple_toolchain_text::directoryChanged));

  // An SDK linked out of the bundle cannot be sealed: the seal refuses links before the
  // escape check could see it.
  bundle = make("Escaping.app");
  stdfs::remove_all(bundle + "/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk");
  stdfs::create_directories(scratch_.path() + "/Elsewhere.sdk");
  stdfs::create_directory_symlink(scratch_.path() + "/Elsewhere.sdk",
                                  bundle + "/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk");
  // The failed signing gives the bundle no new seal, so the inspection finds contents that no
  // longer match the one from make.
  EXPECT_FALSE(codesign::signCode(bundle, bundleSigner_, {}).ok());
  EXPECT_EQ(refusal(bundle), signatureValidationFailedText(signatureStatus(E::sealBroken)));

  bundle = make("Trusted.app");
  // Default trust settings do not contain the test's anchors, so a bundle built like the accepted
  // ones is refused. Only the exception type is checked here.
  EXPECT_THROW(RunnerHostAppleToolchain::inspect(bundle + "/Contents/Developer", codesign::TrustSettings()),
               RunnerHostLinuxError);
  EXPECT_EQ(refusal(scratch_.path() + "/Missing.app"), std::string(apple_toolchain_text::noVerifiableSignature));
  // The extra slash yields "Trusted.app//Contents/Developer". It names the same directory, but the
  // spelling itself is refused.
  EXPECT_EQ(refusal(bundle + "/"), std::string(apple_toolchain_text::invalidDeveloperDirectory));
}

TEST_F(AppleToolchainTest, AToolThatGrowsDuringTheInspectionIsRefused) {
  const std::string bundle = make("Xcode.app");
  // The hook runs after the size was asked for, so the five added bytes arrive between measuring
  // and reading. The leading slash in the suffix limits it to the frontend file.
  apple_toolchain_testing::setAfterSizeQueryHook([](const std::string& path) {
    if (path.ends_with("/swift-frontend")) std::ofstream(path, std::ios::app) << "grown";
  });
  EXPECT_EQ(refusal(bundle), std::string(apple_toolchain_text::changedDuringInspection));
  // The hook outlives the test body and would alter files in later tests. The check above is an
  // EXPECT, so this line is reached even when it fails.
  apple_toolchain_testing::setAfterSizeQueryHook({});
}

}  // namespace
}  // namespace brannic
