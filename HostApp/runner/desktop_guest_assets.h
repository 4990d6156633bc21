// The host application's desktop guest setup: installs a built desktop guest image (a directory
// holding manifest.json and objects/, as scripts/build-desktop-guest leaves it) under the desktop
// guest's assets directory below a home directory. The manifest is checked as desktop mode reads
// it and installed byte for byte (its SHA-256 is what the installation pins); every object is
// checked against its name and size limit and put in place by rename (mode 0444) before the
// manifest that names it.
//
//   DesktopGuestAssets installed = installDesktopGuestAssets(home, "/src/build/desktop-guest");
#pragma once

#include <string>

namespace korvane {

struct DesktopGuestAssets {
  std::string assetsDirectory;
  std::string manifestSHA256;
  std::string kernelSHA256;
  std::string ramdiskSHA256;
};

// A CommandError when the image is incomplete or not the desktop guest's form, a file is a link,
// too large or does not hash to its name, or the assets directory holds a link.
DesktopGuestAssets installDesktopGuestAssets(const std::string& home, const std::string& imageDirectory);

}  // namespace korvane
