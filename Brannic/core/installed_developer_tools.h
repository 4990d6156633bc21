// The developer tools the runner host runs in place of the platform's, which do not exist here:
// the stand-ins inside the signed fake Xcode bundle that an installation carries beside its host
// application's bundle (<installation>/Xcode.app beside <installation>/Korvane.app). They are
// found from the runner host's own place on disk, never from the environment; a built tree lays
// its bundles out the same way, so the built and the installed runner host each find their own.
//
//   const InstalledDeveloperTools tools = InstalledDeveloperTools::forRunningProgram();
//   CatalogExecutables executables({}, tools.xcodebuild);  // xcode.* refused when it is not there
#pragma once

#include <string>
#include <string_view>

namespace brannic {

// The bundle beside the host application's, and where its tools lie inside it.
inline constexpr std::string_view kDeveloperBundleName = "Xcode.app";
inline constexpr std::string_view kDeveloperBundleToolDirectory = "Contents/Developer/usr/bin";
// The platform's own xcrun, named by the developer-tool worker's stages.
inline constexpr std::string_view kPlatformXcrun = "/usr/bin/xcrun";

struct InstalledDeveloperTools {
  // Where the installation's xcodebuild lies; empty when the runner host lies in no installation.
  // Whether a file is there that may run is for the catalog's executable approval to decide.
  std::string xcodebuild;
  // The installation's xcrun when it is a regular executable file reached through no symbolic
  // link; otherwise the platform's own, whose stages fail to start where there is none.
  std::string xcrun = std::string(kPlatformXcrun);

  // For a runner host whose executable lies at `executablePath` (absolute, links resolved).
  static InstalledDeveloperTools forExecutable(std::string_view executablePath);
  // For the running program, from /proc/self/exe.
  static InstalledDeveloperTools forRunningProgram();
};

}  // namespace brannic
