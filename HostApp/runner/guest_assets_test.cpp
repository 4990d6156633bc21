/*
 * Checks the guest installation against the setup script by running both on one small fake build
 * and comparing the resulting trees, modes included. The fixture writes that build into a scratch
 * directory, and the tests then install from it, damage it or plant links in the installed tree.
 * The runner host's own manifest loader is used as a second judge of the result. Parsing of
 * build-info text is tested separately, without touching any files.
 */
#include "HostApp/runner/guest_assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "HostApp/cli/command.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `directory`: relative path -> mode and content.
std::map<std::string, std::pair<unsigned, std::string>> tree(const std::string& directory) {
  std::map<std::string, std::pair<unsigned, std::string>> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(directory)) {
    // Directories are left out, so their modes do not take part in the comparison.
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // The mask drops the file type bits and keeps the permission bits, so an installed object
    // shows as 0444.
    files[stdfs::relative(entry.path(), directory).string()] = {info.st_mode & 07777u, readFile(entry.path())};
  }
  return files;
}

class GuestAssetsTest : public ::testing::Test {
 protected:
  GuestAssetsTest() {
    build_ = scratch_.path() + "/build";
    stdfs::create_directories(build_);
    for (const char* name : {"kernel", "ramdisk", "supervisor"}) {
      // The zero byte is streamed as a char because a string literal would end at it. Together
      // with 0xff it shows whether content passes through as raw bytes rather than text.
      std::ofstream(build_ + "/" + name, std::ios::binary) << "stand-in " << name << '\0' << "\xff bytes";
    }
    std::ofstream(build_ + "/build-info.txt") << "kernelPackage=linux-image-6.1.0-cloud-amd64\n"
                                                 "kernelPackageVersion=6.1.123-1\nbusyboxVersion=1:1.35.0-4+b3\n"
                                                 "modules=virtio_console,virtio_rng\nother=x=y\n";
  }

  // The setup script's installation into `home`; its printed manifest identity.
  std::string scriptInstall(const std::string& home) {
    const auto run = platform::vm::testing::installGuestAssetsWithScript(home, build_);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string build_;
};

// Both installers get separate homes but the same build, so any difference in names, modes or
// bytes comes from the installers.
TEST_F(GuestAssetsTest, InstallsTheSameLayoutAsTheSetupScript) {
  const std::string scriptHome = scratch_.path() + "/script-home";
  const std::string ownHome = scratch_.path() + "/own-home";
  const std::string scriptManifest = scriptInstall(scriptHome);
  const GuestAssets installed = installGuestAssets(ownHome, build_);

  EXPECT_EQ(installed.manifestSHA256, scriptManifest);
  EXPECT_EQ(installed.assetsDirectory, guestAssetsInstallDirectory(ownHome));
  EXPECT_EQ(tree(installed.assetsDirectory), tree(guestAssetsInstallDirectory(scriptHome)));
  // Kernel, ramdisk and manifest. Equality alone would also hold for two empty trees.
  EXPECT_EQ(tree(installed.assetsDirectory).size(), 3u);

  // The runner host finds and accepts what was installed.
  const std::string assets = kivo::runner_host::RunnerHostLinuxGuestManifest::assetsDirectory(ownHome);
  EXPECT_EQ(assets, installed.assetsDirectory);
  const auto manifest = kivo::runner_host::RunnerHostLinuxGuestManifest::load(installed.manifestSHA256, assets);
  EXPECT_EQ(manifest.kernelSHA256, support::hex::sha256Hex(readFile(build_ + "/kernel")));
  EXPECT_EQ(manifest.ramdiskURL, assets + "/objects/" + installed.ramdiskSHA256 + ".ramdisk");
  EXPECT_EQ(manifest.languages, std::vector<std::string>{"sh"});

  // Installing again changes nothing.
  EXPECT_EQ(installGuestAssets(ownHome, build_).manifestSHA256, installed.manifestSHA256);
  EXPECT_EQ(tree(installed.assetsDirectory).size(), 3u);
}

// The build is broken in two ways, then repaired, so the last refusal can be put down to the link
// in the installed tree.
TEST_F(GuestAssetsTest, RefusesIncompleteBuildsAndLinks) {
  const std::string home = scratch_.path() + "/home";
  stdfs::rename(build_ + "/supervisor", scratch_.path() + "/supervisor");
  EXPECT_THROW(installGuestAssets(home, build_), CommandError);
  // The link leads to the intact supervisor, so its content is reachable and the link itself is
  // the reason for the refusal.
  stdfs::create_symlink(scratch_.path() + "/supervisor", build_ + "/supervisor");
  EXPECT_THROW(installGuestAssets(home, build_), CommandError);
  EXPECT_FALSE(stdfs::exists(home));  // nothing is created for a build that is refused

  stdfs::remove(build_ + "/supervisor");
  stdfs::rename(scratch_.path() + "/supervisor", build_ + "/supervisor");
  const GuestAssets installed = installGuestAssets(home, build_);
  // Planted after a successful install: the build is good again, but the next install must still
  // stop at the existing tree.
  stdfs::create_symlink("/etc", installed.assetsDirectory + "/objects/link");
  EXPECT_THROW(installGuestAssets(home, build_), CommandError);
}

TEST(GuestBuildInfoTest, ValuesAreReadAsTheSetupScriptReadsThem) {
  const std::string info = "a=1.2\nb=x=y\nc\nd=bad value\ne=1\ne=2\n";
  EXPECT_EQ(buildInfoValue(info, "a"), "1.2");
  EXPECT_EQ(buildInfoValue(info, "b"), "x");  // the second "="-separated field
  // A line without "=" gives the same empty string as a key that is absent, which the next check
  // covers.
  EXPECT_EQ(buildInfoValue(info, "c"), "");
  EXPECT_EQ(buildInfoValue(info, "missing"), "");
  // The blank in "bad value" is outside the permitted characters; the other lines still parse
  // because just the requested key's value is checked.
  EXPECT_THROW(buildInfoValue(info, "d"), CommandError);
  EXPECT_THROW(buildInfoValue(info, "e"), CommandError);
}

}  // namespace
}  // namespace korvane
