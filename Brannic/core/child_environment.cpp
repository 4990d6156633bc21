/*
 * Builds the map from constants and the caller's directory; a directory that is present but empty
 * stays empty instead of becoming /tmp.
 */
#include "Brannic/core/child_environment.h"

namespace brannic {

std::map<std::string, std::string> minimalChildEnvironment(const std::optional<std::string>& temporaryDirectory) {
  return {{"PATH", std::string(kChildSearchPath)},
          {"LANG", "C"},
          {"LC_ALL", "C"},
          {"TMPDIR", temporaryDirectory.value_or("/tmp")}};
}

}  // namespace brannic
