/*
 * Serves the two version texts that the build compiles in as macros; versionLine joins them after
 * the program name, so a changed version takes effect only once this is recompiled.
 */
#include "Platform/process/program_version.h"

#if !defined(KIVO_SHORT_VERSION) || !defined(KIVO_BUNDLE_VERSION)
#error "the build defines KIVO_SHORT_VERSION and KIVO_BUNDLE_VERSION for this file (Platform/CMakeLists.txt)"
#endif

namespace platform::process {

std::string_view shortVersion() { return KIVO_SHORT_VERSION; }

std::string_view bundleVersion() { return KIVO_BUNDLE_VERSION; }

std::string versionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += shortVersion();
  line += " (";
  line += bundleVersion();
  line += ')';
  return line;
}

}  // namespace platform::process
