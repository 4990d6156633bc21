/*
 * Checks which manifest texts are parsed and which pin files are believed. manifestText yields one
 * valid manifest and can replace a single piece of it, so each refusal comes from one known
 * change. The pin tests write real files in a scratch directory, because mode and file type count
 * as much as content.
 */
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/error.h"

namespace kivo::runner_host {
namespace {

namespace fs = std::filesystem;

const std::string kKernel(64, 'a');
const std::string kRamdisk(64, 'b');

// The manifest the setup writes, with `from` replaced by `to` when given.
std::string manifestText(const std::string& from = "", const std::string& to = "") {
  // Compact JSON without spaces; the fault table searches for exact pieces of it, so a change in
  // spacing or key order here can break those searches.
  std::string json = R"({"guest":"kivo-desktop-v1","schemaVersion":1,"networkDevices":0,"sharedDirectories":0,)"
                     R"("kernelSHA256":")" +
                     kKernel + R"(","kernelFile":"objects/)" + kKernel +
                     R"(.kernel",)"
                     R"("ramdiskSHA256":")" +
                     kRamdisk + R"(","ramdiskFile":"objects/)" + kRamdisk + R"(.ramdisk"})";
  if (!from.empty()) {
    const std::size_t at = json.find(from);
    // Guards against a fault that changes nothing: if the piece is not found, the test is marked
    // failed and replace then throws std::out_of_range. Only the first occurrence is replaced.
    EXPECT_NE(at, std::string::npos) << from;
    json.replace(at, from.size(), to);
  }
  return json;
}

TEST(DesktopGuestManifestTest, TheSetupsFormIsReadWithOtherKeysIgnored) {
  const RunnerHostDesktopGuestManifest manifest = RunnerHostDesktopGuestManifest::parse(manifestText());
  EXPECT_EQ(manifest.kernelSHA256, kKernel);
  EXPECT_EQ(manifest.kernelFile, "objects/" + kKernel + ".kernel");
  EXPECT_EQ(manifest.ramdiskSHA256, kRamdisk);
  EXPECT_EQ(manifest.ramdiskFile, "objects/" + kRamdisk + ".ramdisk");
  // Replacing the first "{" puts an extra key at the front, and the result must equal the manifest
  // parsed without it.
  EXPECT_EQ(RunnerHostDesktopGuestManifest::parse(manifestText("{", R"({"sources":{"xvfb":"2:21"},)")), manifest);
}

TEST(DesktopGuestManifestTest, EveryOtherFormIsRefused) {
  const std::string upper(64, 'A');
  // Pairs of a piece and its replacement; an empty replacement removes the key. They cover wrong
  // values, missing keys, wrong types, digests in upper case or one digit short, and file names
  // that do not follow from their digest.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"("guest":"kivo-desktop-v1")", R"("guest":"kivo-desktop-v2")"},
      {R"("guest":"kivo-desktop-v1",)", ""},
      {R"("schemaVersion":1)", R"("schemaVersion":2)"},
      {R"("schemaVersion":1)", R"("schemaVersion":"1")"},
      {R"("networkDevices":0)", R"("networkDevices":1)"},
      {R"("sharedDirectories":0,)", ""},
      {R"("kernelSHA256":")" + kKernel, R"("kernelSHA256":")" + upper},
      {R"("kernelSHA256":")" + kKernel, R"("kernelSHA256":")" + kKernel.substr(1)},
      {".kernel\"", ".ramdisk\""},
      {"objects/" + kRamdisk, "objects/../" + kRamdisk},
      {R"("ramdiskFile":"objects/)" + kRamdisk + R"(.ramdisk")", R"("ramdiskFile":7)"},
  };
  for (const auto& fault : faults) {
    EXPECT_THROW(RunnerHostDesktopGuestManifest::parse(manifestText(fault.first, fault.second)),
                 RunnerHostDesktopManifestError)
        << fault.second;
  }
  // "[]" is valid JSON but no object, so the manifest's own error is expected; "{" is not JSON, so
  // the reader's error comes through unchanged.
  EXPECT_THROW(RunnerHostDesktopGuestManifest::parse("[]"), RunnerHostDesktopManifestError);
  EXPECT_THROW(RunnerHostDesktopGuestManifest::parse("{"), support::json::DecodingError);
  // The limit counts bytes: 16,383 are read, 16,384 are refused.
  const std::string base = manifestText("{", R"({"pad":"",)");
  // base already counts the pad key with an empty value, so adding 16,383 minus its size in "p"
  // characters makes the text exactly 16,383 bytes long.
  EXPECT_NO_THROW(RunnerHostDesktopGuestManifest::parse(
      manifestText("{", R"({"pad":")" + std::string(16'383 - base.size(), 'p') + R"(",)")));
  EXPECT_THROW(RunnerHostDesktopGuestManifest::parse(
                   manifestText("{", R"({"pad":")" + std::string(16'384 - base.size(), 'p') + R"(",)")),
               RunnerHostDesktopManifestError);
}

TEST(DesktopGuestManifestTest, AssetsLieBelowTheHomeDirectory) {
  EXPECT_EQ(RunnerHostDesktopGuestManifest::assetsDirectory("/home/u/"),
            "/home/u/Library/Application Support/Korvane/RuntimeAssets/kivo-desktop-v1");
}

TEST(DesktopManifestPinTest, ThePinLiesBesideTheOutermostBundlesTrustAnchors) {
  // Brannic.app sits inside Korvane.app; the outer bundle decides, so the pin is looked for in
  // /opt/k.
  EXPECT_EQ(
      installationDesktopManifestPinPath("/opt/k/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic"),
      "/opt/k/desktop-manifest.sha256");
  EXPECT_EQ(installationDesktopManifestPinPath("/usr/bin/brannic"), std::nullopt);
}

TEST(DesktopManifestPinTest, OnlyAnOwnersFileOfOneDigestIsAPin) {
  platform::fs::testing::ScratchDir scratch;
  const std::string pin(64, 'c');
  const std::string path = scratch.path() + "/desktop-manifest.sha256";
  const auto write = [&](const std::string& content, mode_t mode) {
    // Removing the old file first matters because a case leaves it with mode 0444, which an
    // ordinary user could not open for writing again.
    fs::remove(path);
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is set and the pin is read.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
  };
  struct Case {
    std::string content;
    mode_t mode;
    std::optional<std::string> pin;
  };
  // The 0664 and 0646 cases hold a valid digest, so only write permission for the group or for
  // others can refuse them. The last case begins with a valid pin and newline but runs to 265
  // bytes, so a good beginning must not be enough.
  const std::vector<Case> cases = {
      {pin, 0644, pin},
      {pin + "\n", 0444, pin},
      {pin + "\n\n", 0644, std::nullopt},
      {pin + " ", 0644, std::nullopt},
      {std::string(64, 'C'), 0644, std::nullopt},
      {pin.substr(1), 0644, std::nullopt},
      {"", 0644, std::nullopt},
      {pin, 0664, std::nullopt},
      {pin, 0646, std::nullopt},
      {pin + "\n" + std::string(200, 'c'), 0644, std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.content, c.mode);
    EXPECT_EQ(readDesktopManifestPin(path), c.pin) << c.content.size() << " bytes, mode " << std::oct << c.mode;
  }
  // Restores a valid pin after the oversized last case, so that the link below can be refused only
  // for being a link.
  write(pin, 0644);
  const std::string link = scratch.path() + "/link.sha256";
  fs::create_symlink(path, link);
  EXPECT_EQ(readDesktopManifestPin(link), std::nullopt);
  EXPECT_EQ(readDesktopManifestPin(scratch.path()), std::nullopt);
  EXPECT_EQ(readDesktopManifestPin(scratch.path() + "/missing"), std::nullopt);
}

}  // namespace
}  // namespace kivo::runner_host
