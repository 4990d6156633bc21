/*
 * Writes manifests into a scratch directory under their own hashes and loads them back, checking
 * the accepted form and the sentence for each kind of refusal. One template gives a valid text and
 * a single replacement spoils it. Because the changed text is hashed again on installation, it
 * passes the content check and reaches the shape check. The last test covers the choice between
 * the two asset locations.
 */
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/error.h"

namespace kivo::runner_host {
namespace {

namespace fs = std::filesystem;
namespace text = runner_host_linux_text;

const std::string kKernel(64, 'a');
const std::string kRamdisk(64, 'b');

// A manifest text with every key, then `extra` spliced in before the closing brace.
std::string manifestText(const std::string& replaceFrom = "", const std::string& replaceTo = "") {
  // The last four values have mixed types, null, a number, an object and an array, and the
  // manifest still loads: those keys need only be present.
  std::string json =
      "{\"schemaVersion\":1,\"transportVersion\":2,\"guest\":\"alpine-3.24.2-aarch64\","
      "\"kernelFile\":\"objects/" +
      kKernel + ".kernel\",\"kernelSHA256\":\"" + kKernel +
      "\","
      "\"ramdiskFile\":\"objects/" +
      kRamdisk + ".ramdisk\",\"ramdiskSHA256\":\"" + kRamdisk +
      "\","
      "\"languages\":[\"sh\"],\"sources\":null,\"supervisorSHA256\":7,"
      "\"packagesLockSHA256\":{},\"packageRoots\":[]}";
  if (!replaceFrom.empty()) {
    // Only the first occurrence is replaced, so a pattern has to begin at the intended key. The
    // expectation reports a pattern that no longer occurs in the template.
    const std::size_t at = json.find(replaceFrom);
    EXPECT_NE(at, std::string::npos) << replaceFrom;
    json.replace(at, replaceFrom.size(), replaceTo);
  }
  return json;
}

class LinuxGuestManifestTest : public ::testing::Test {
 protected:
  LinuxGuestManifestTest()
      : assets_(scratch_.path() + "/Library/Application Support/Korvane/RuntimeAssets/alpine-3.24.2-aarch64") {
    fs::create_directories(assets_ + "/objects");
  }

  // Installs the text under its own hash; returns the hash.
  std::string install(const std::string& json) {
    // The name is the hash of exactly the bytes written; binary mode keeps the stream from
    // altering them.
    const std::string sha = support::hex::sha256Hex(json);
    std::ofstream(assets_ + "/objects/" + sha + ".manifest.json", std::ios::binary) << json;
    return sha;
  }

  // Returns the refusal's sentence, or an empty string when loading succeeds. Other exceptions,
  // such as DecodingError, pass through and fail the test that called it.
  std::string refusal(const std::string& sha) {
    try {
      RunnerHostLinuxGuestManifest::load(sha, assets_);
      return "";
    } catch (const RunnerHostLinuxError& error) {
      return error.description();
    }
  }

  // Declared before assets_, whose initializer uses this directory's path; members are initialized
  // in declaration order.
  platform::fs::testing::ScratchDir scratch_;
  std::string assets_;
};

TEST_F(LinuxGuestManifestTest, LoadsAVerifiedManifest) {
  // "node" before "sh" is neither alphabetical nor the order of the known list, so the result
  // shows that file order is kept.
  const std::string sha = install(manifestText("[\"sh\"]", "[\"node\",\"sh\"]"));
  const auto manifest = RunnerHostLinuxGuestManifest::load(sha, assets_);
  EXPECT_EQ(manifest.kernelURL, assets_ + "/objects/" + kKernel + ".kernel");
  EXPECT_EQ(manifest.ramdiskURL, assets_ + "/objects/" + kRamdisk + ".ramdisk");
  EXPECT_EQ(manifest.kernelSHA256, kKernel);
  EXPECT_EQ(manifest.ramdiskSHA256, kRamdisk);
  EXPECT_EQ(manifest.languages, (std::vector<std::string>{"node", "sh"}));
}

TEST_F(LinuxGuestManifestTest, RefusesUnfamiliarContent) {
  // Each case breaks one rule. The repeated "sources" case still has twelve members but only
  // eleven distinct names, so a plain member count would accept it. In the ramdisk case the file
  // name is well formed but carries the kernel's hash, and so differs from the name derived from
  // ramdiskSHA256.
  const struct {
    std::string from, to;
    const char* why;
  } cases[] = {
      {"\"packageRoots\":[]", "\"packageRoots\":[],\"extra\":1", "a thirteenth key"},
      {",\"packageRoots\":[]", "", "packageRoots missing"},
      {",\"packageRoots\":[]", ",\"sources\":1", "a repeated key in place of a missing one"},
      {"\"schemaVersion\":1", "\"schemaVersion\":2", "schema version 2"},
      {"\"transportVersion\":2", "\"transportVersion\":1", "transport version 1"},
      {"alpine-3.24.2-aarch64", "alpine-3.24.2-x86_64", "another guest"},
      {".kernel\"", ".vmlinuz\"", "kernel file of another name"},
      {"objects/" + kRamdisk, "objects/" + kKernel, "ramdisk file naming the kernel"},
      {"\"kernelSHA256\":\"" + kKernel, "\"kernelSHA256\":\"" + std::string(64, 'A'), "upper-case hash"},
      {"[\"sh\"]", "[\"sh\",\"sh\"]", "a repeated language"},
      {"[\"sh\"]", "[]", "no language"},
      {"[\"sh\"]", "[\"sh\",\"ruby\"]", "an unknown language"},
      {"[\"sh\"]", "\"sh\"", "languages not a list"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(install(manifestText(c.from, c.to))), text::manifestUnfamiliar) << c.why;
}

TEST_F(LinuxGuestManifestTest, VersionDecodingErrorsTravelOnUnchanged) {
  // The version becomes the string "1", which fails in the decoder before the shape check could
  // call the manifest unfamiliar.
  const std::string sha = install(manifestText("\"schemaVersion\":1", "\"schemaVersion\":\"1\""));
  EXPECT_THROW(RunnerHostLinuxGuestManifest::load(sha, assets_), support::json::DecodingError);
  // The text stops in mid-object, yet its hash matches its name, so the failure comes from
  // parsing.
  const std::string broken = install("{\"schemaVersion\":1,");
  EXPECT_THROW(RunnerHostLinuxGuestManifest::load(broken, assets_), support::json::DecodingError);
}

TEST_F(LinuxGuestManifestTest, RefusesIdentityAndReadFailures) {
  // Upper-case digits fail the form check before any file is touched; the lower-case hash below is
  // well formed but names no installed file.
  EXPECT_EQ(refusal(std::string(64, 'C')), text::manifestIdentityInvalid);
  EXPECT_EQ(refusal(std::string(64, 'c')), text::guestAssetsUnavailable);

  // Stored under a name that is not its own hash.
  const std::string sha = install(manifestText());
  const std::string other(64, 'd');
  fs::rename(assets_ + "/objects/" + sha + ".manifest.json", assets_ + "/objects/" + other + ".manifest.json");
  // The manifest itself is valid and readable, which leaves the mismatch between name and content
  // as the only cause.
  EXPECT_EQ(refusal(other), text::manifestChangedAfterReview);
}

TEST_F(LinuxGuestManifestTest, ReadBudgetIsSixteenKiB) {
  const std::string base = manifestText();
  // JSON allows trailing spaces, so padding changes the size without changing the meaning. 16,384
  // bytes load, and one more space makes 16,385, which the reader refuses.
  const std::string exact = base + std::string(16'384 - base.size(), ' ');
  EXPECT_EQ(refusal(install(exact)), "");
  EXPECT_EQ(refusal(install(exact + " ")), text::guestAssetsUnavailable);
}

TEST_F(LinuxGuestManifestTest, RefusesALinkBelowTheAssetsDirectory) {
  const std::string sha = install(manifestText());
  fs::rename(assets_ + "/objects", assets_ + "/real-objects");
  // The target is relative to the link's own directory, so the manifest is still reachable by
  // following it; the refusal is therefore due to the link and not to a missing file.
  fs::create_directory_symlink("real-objects", assets_ + "/objects");
  EXPECT_EQ(refusal(sha), text::guestAssetsUnavailable);
}

TEST(LinuxGuestAssetsDirectory, PrefersThePrimaryAndFallsBackToTheCachesTwin) {
  platform::fs::testing::ScratchDir home;
  const std::string primary = home.path() + "/Library/Application Support/Korvane/RuntimeAssets/alpine-3.24.2-aarch64";
  const std::string twin = home.path() + "/Library/Caches/Korvane/RuntimeAssets/alpine-3.24.2-aarch64";
  // The order of these steps matters: first neither location exists, then only the twin, then
  // both. Each directory created changes the next answer.
  EXPECT_EQ(RunnerHostLinuxGuestManifest::assetsDirectory(home.path()), primary);
  fs::create_directories(twin);
  EXPECT_EQ(RunnerHostLinuxGuestManifest::assetsDirectory(home.path()), twin);
  fs::create_directories(primary);
  // With both present the primary wins, and the trailing slash on the home path does not double
  // the separator.
  EXPECT_EQ(RunnerHostLinuxGuestManifest::assetsDirectory(home.path() + "/"), primary);
  EXPECT_FALSE(fs::exists(home.path() + "/Library/Application Support/Korvane/RuntimeAssets/x"));
}

}  // namespace
}  // namespace kivo::runner_host
