// The host application's guest setup: installs a built Linux guest (a directory holding
// kernel, ramdisk, supervisor and build-info.txt, as scripts/build-guest leaves them) under the
// pinned guest's assets directory below a home directory, content-addressed:
//   <assets>/objects/<sha256>.kernel  <sha256>.ramdisk  <sha256>.manifest.json
// Every object is a single-link regular file of mode 0444 named by the SHA-256 of its bytes and
// put in place by rename, so a reader sees a whole object or none. The manifest is byte for
// byte what scripts/install-guest-assets writes for the same build; the two stay one layout.
//
//   GuestAssets installed = installGuestAssets(home, "/src/build/guest");
//   installed.manifestSHA256;   // the identity a linux.run.v1 invocation names
#pragma once

#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::size_t kMaximumGuestFileBytes = 67'108'864;

struct GuestBuildFacts {
  std::string kernelSHA256;
  std::string ramdiskSHA256;
  std::string supervisorSHA256;
  std::string packagesLockSHA256;  // of build-info.txt
  std::string kernelPackage;
  std::string kernelPackageVersion;
  std::string busyboxVersion;
  std::string modules;
};

struct GuestAssets {
  std::string assetsDirectory;
  std::string manifestSHA256;
  std::string kernelSHA256;
  std::string ramdiskSHA256;
};

// The directory the guest setup installs into below `home` (the primary location).
std::string guestAssetsInstallDirectory(std::string_view home);

// The value of `key` in a build-info text ("key=value" lines): the second "="-separated field
// of the one line whose first field is `key`, "" when no line has it. A CommandError when
// several lines have it or the value holds anything but letters, digits and ".:+~_,-".
std::string buildInfoValue(std::string_view buildInfo, std::string_view key);

// The manifest document for a build, exactly as the setup script writes it (no final newline).
std::string guestManifestText(const GuestBuildFacts& facts);

// Installs the build in `imageDirectory` below `home`; a CommandError when the build is
// incomplete, a file is a link or too large, or the assets directory holds a link.
GuestAssets installGuestAssets(const std::string& home, const std::string& imageDirectory);

}  // namespace korvane
