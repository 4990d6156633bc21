// The complete environment of a catalog command's child: nothing is inherited from the runner
// host. TMPDIR is the task's scratch root when there is one.
//
//   auto environment = minimalChildEnvironment(descriptor.environment->scratchRoot);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brannic {

inline constexpr std::string_view kChildSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// PATH, LANG=C, LC_ALL=C and TMPDIR (the given directory, else "/tmp").
std::map<std::string, std::string> minimalChildEnvironment(const std::optional<std::string>& temporaryDirectory);

}  // namespace brannic
