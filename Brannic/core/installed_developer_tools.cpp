/*
 * Turns a program's location into the paths of the tools that belong to its installation. When the
 * program's path or its installation cannot be found, the default struct comes back, with an empty
 * xcodebuild and the platform's xcrun, and no separate error.
 */
#include "Brannic/core/installed_developer_tools.h"

#include <optional>

#include "Brannic/core/catalog_executables.h"
#include "Platform/codesign/code_location.h"
#include "Platform/fs/descriptor_path.h"

namespace brannic {

InstalledDeveloperTools InstalledDeveloperTools::forExecutable(std::string_view executablePath) {
  InstalledDeveloperTools tools;
  const std::optional<std::string> installation = platform::codesign::installationDirectory(executablePath);
  if (!installation) return tools;
  // An installation at "/" becomes an empty prefix, which gives /Xcode.app/... instead of
  // //Xcode.app/....
  const std::string directory = (*installation == "/" ? std::string() : *installation) + "/" +
                                std::string(kDeveloperBundleName) + "/" + std::string(kDeveloperBundleToolDirectory);
  tools.xcodebuild = directory + "/xcodebuild";
  if (const std::string xcrun = directory + "/xcrun"; isApprovedExecutableFile(xcrun)) tools.xcrun = xcrun;
  return tools;
}

InstalledDeveloperTools InstalledDeveloperTools::forRunningProgram() {
  const platform::fs::Result<std::string> executable = platform::fs::realPath("/proc/self/exe");
  return executable ? forExecutable(*executable) : InstalledDeveloperTools{};
}

}  // namespace brannic
