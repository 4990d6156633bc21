/*
 * Checks that trust anchors survive encoding and decoding, that only self-signed authorities
 * become anchors, and that a file is refused when someone else could alter it. SigningFixture
 * supplies a world with two anchors, the platform's first and the developer's second, and its
 * encoded text is what the file tests write into a scratch directory. Where permissions are under
 * test the mode is set after writing, so the umask cannot change the outcome. The last test covers
 * the choice of the installed file and changes an environment variable that the whole process
 * shares.
 */
#include "Platform/codesign/trust_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::codesign {
namespace {

namespace stdfs = std::filesystem;
using testing::SigningFixture;

TEST(TrustSettings, AnchorsRoundTripAndOnlySelfSignedAuthoritiesAreAccepted) {
  SigningFixture world;
  Result<TrustSettings> decoded = TrustSettings::decode(world.trust.encode());
  ASSERT_TRUE(decoded.ok()) << decoded.failure().describe();
  ASSERT_EQ(decoded->anchors().size(), 2u);
  EXPECT_EQ(decoded->anchors()[0].role, AnchorRole::platform);
  EXPECT_EQ(decoded->anchors()[1].certificate, world.developerAnchor.certificate);
  // Comparing the texts also covers what the two checks above leave out, such as the role of the
  // second anchor.
  EXPECT_EQ(decoded->encode(), world.trust.encode());

  TrustSettings settings;
  // The first certificate in a developer identity's chain is not a self-signed authority, so it
  // cannot become an anchor.
  EXPECT_EQ(settings.add(AnchorRole::developer, world.developerIdentity("T").chain[0]).error(),
            CodeSignError::signatureInvalid);
  // Being an authority is not enough: this one is issued by the developer anchor instead of
  // signing itself, and is refused as well.
  testing::Authority issued = testing::makeAuthority("Intermediate", &world.developerAnchor);
  EXPECT_EQ(settings.add(AnchorRole::developer, issued.certificate).error(), CodeSignError::signatureInvalid);
  EXPECT_TRUE(settings.add(AnchorRole::developer, world.developerAnchor.certificate).ok());
  // Depends on the successful add just before. The role differs but the key is the same, so one
  // key cannot stand for both roles.
  EXPECT_EQ(settings.add(AnchorRole::platform, world.developerAnchor.certificate).error(),
            CodeSignError::signatureMalformed);

  // Not const, because the last entry of the array below edits it in place. The 10 characters
  // replaced are the eight letters of the role and its two quotes; if the role were not found,
  // replace would throw instead of testing an unchanged text.
  std::string text = world.trust.encode();
  // In order: no text at all, missing members, another schema version, an unknown member, and an
  // unknown role in an otherwise good file.
  const std::string malformed[] = {
      "",
      "{}",
      R"({"schemaVersion":2,"anchors":[]})",
      R"({"schemaVersion":1,"anchors":[],"extra":true})",
      text.replace(text.find("\"platform\""), 10, "\"vendor\""),
  };
  for (const std::string& json : malformed)
    EXPECT_EQ(TrustSettings::decode(json).error(), CodeSignError::anchorsUnavailable) << json;
}

TEST(TrustSettings, FilesOthersCouldChangeAreRefused) {
  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string path = scratch / "anchors.json";
  SigningFixture::writeFile(path, world.trust.encode());
  ::chmod(path.c_str(), 0644);
  // Others may read the file under 0644; only the right to write it matters.
  EXPECT_TRUE(TrustSettings::loadFile(path).ok());
  ::chmod(path.c_str(), 0664);
  // 0664 adds the group's write bit alone, and 0646 below adds that of all other users alone, so
  // each bit is tested separately.
  EXPECT_EQ(TrustSettings::loadFile(path).error(), CodeSignError::anchorsUnavailable);
  ::chmod(path.c_str(), 0646);
  EXPECT_EQ(TrustSettings::loadFile(path).error(), CodeSignError::anchorsUnavailable);
  ::chmod(path.c_str(), 0600);
  // The target is back at 0600 and would load by its own path, so the refusal can only come from
  // the link.
  stdfs::create_symlink(path, scratch / "link.json");
  EXPECT_EQ(TrustSettings::loadFile(scratch / "link.json").error(), CodeSignError::anchorsUnavailable);
  EXPECT_EQ(TrustSettings::loadFile(scratch / "missing.json").error(), CodeSignError::anchorsUnavailable);
  // Giving a file to another user normally needs root, so the ownership rule is tested only then.
  // Root can still read the file after the change, which leaves its owner as the reason for the
  // refusal.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TrustSettings::loadFile(path).error(), CodeSignError::anchorsUnavailable);
  }
}

// Whoever reads a refusal learns which file to mend and what is wrong with it.
TEST(TrustSettings, ARefusedFileIsNamedWithTheReason) {
  fs::testing::ScratchDir scratch;
  SigningFixture world;
  const std::string good = scratch / "anchors.json";
  SigningFixture::writeFile(good, world.trust.encode());
  ::chmod(good.c_str(), 0600);
  stdfs::create_symlink(good, scratch / "link.json");
  SigningFixture::writeFile(scratch / "open.json", world.trust.encode());
  ::chmod((scratch / "open.json").c_str(), 0666);
  // The mode is acceptable here, so this file gets as far as decoding and fails on its content.
  SigningFixture::writeFile(scratch / "other.json", "{}");
  ::chmod((scratch / "other.json").c_str(), 0600);
  struct Case {
    std::string path;
    std::string reason;
  };
  // Each path breaks a different rule. The reasons are only the beginnings of the expected texts:
  // after "trust anchors: " the message may go on with details that the test does not fix.
  const Case cases[] = {
      {scratch / "missing.json", "No such file or directory"},
      {scratch / "link.json", "a symbolic link, which anchors are never read through"},
      {scratch.path(), "not a regular file"},
      {scratch / "open.json", "writable by other users"},
      {scratch / "other.json", "trust anchors: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<TrustSettings> loaded = TrustSettings::loadFile(c.path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), CodeSignError::anchorsUnavailable);
    // rfind with position 0 can match only at the start, so it returns 0 when the detail begins
    // with the path and reason, and npos otherwise.
    EXPECT_EQ(loaded.failure().detail.rfind(c.path + ": " + c.reason, 0), 0u) << loaded.failure().detail;
  }
}

TEST(TrustSettings, InstalledAnchorsComeFromTheVariableOrBesideTheOutermostBundle) {
  // The service sits inside the application, and the anchors are looked for beside the
  // application, not beside the service.
  EXPECT_EQ(TrustSettings::installationAnchorsPath(
                "/opt/k/Korvane.app/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel"),
            "/opt/k/trust-anchors.json");
  // With one application nested in another the outer one decides; stopping at the nearest bundle
  // would give a path inside Korvane.app.
  EXPECT_EQ(
      TrustSettings::installationAnchorsPath("/opt/k/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic"),
      "/opt/k/trust-anchors.json");
  // A bundle directly under the root must give one leading slash, not two.
  EXPECT_EQ(TrustSettings::installationAnchorsPath("/A.app/Contents/MacOS/a"), "/trust-anchors.json");
  EXPECT_FALSE(TrustSettings::installationAnchorsPath("/usr/bin/tool"));

  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string path = scratch / "anchors.json";
  SigningFixture::writeFile(path, world.trust.encode());
  const char* saved = std::getenv("KORVANE_TRUST_ANCHORS");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After this,
  // the pointer serves only to tell whether the variable was set.
  std::string restore = saved ? saved : "";
  ::setenv("KORVANE_TRUST_ANCHORS", path.c_str(), 1);
  Result<TrustSettings> named = TrustSettings::loadInstalled();
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->anchors().size(), 2u);
  // A program checking the process that started it ignores the variable that process set.
  Result<TrustSettings> ignored = TrustSettings::loadInstalled(false);
  // The machine running the test may have anchors of its own, so loading may succeed or fail. What
  // counts is that the fixture's developer key, reachable only through the variable, is not among
  // them.
  EXPECT_TRUE(!ignored.ok() || ignored->anchorWithKeyID(keyID(world.developerAnchor.certificate.publicKey)) == nullptr);
  ::setenv("KORVANE_TRUST_ANCHORS", (scratch / "missing.json").c_str(), 1);
  // A variable that names a missing file is an error; the search does not move on to the installed
  // locations.
  EXPECT_EQ(TrustSettings::loadInstalled().error(), CodeSignError::anchorsUnavailable);
  // A variable that was unset is removed again rather than set to an empty text, which would be a
  // different state.
  if (saved)
    ::setenv("KORVANE_TRUST_ANCHORS", restore.c_str(), 1);
  else
    ::unsetenv("KORVANE_TRUST_ANCHORS");
}

}  // namespace
}  // namespace platform::codesign
