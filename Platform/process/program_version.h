// The version every program of the system prints for --version, the same one its bundle's
// Info.plist carries: one number for the whole build, set once as the project's version in the
// top CMakeLists.txt, so no program keeps a copy of its own.
//
//   std::cout << platform::process::versionLine("korvane") << '\n';   // korvane 1.0 (1)
#pragma once

#include <string>
#include <string_view>

namespace platform::process {

// "1.0": the bundles' CFBundleShortVersionString.
std::string_view shortVersion();
// "1": the bundles' build number, CFBundleVersion.
std::string_view bundleVersion();
// The program's name, its version and its build number in parentheses, without a line end.
std::string versionLine(std::string_view program);

}  // namespace platform::process
