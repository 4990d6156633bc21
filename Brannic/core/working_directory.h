// Opening a command's working directory without following any symbolic link: from "/" each
// component of the root and then of the relative path is opened relative to its parent's
// descriptor with O_NOFOLLOW, so a link anywhere on the way refuses the whole walk. Every
// descriptor handed out is close-on-exec and numbered 3 or above; every descriptor opened on
// the way is closed, on success and on refusal alike.
//
//   std::optional<platform::fs::UniqueFd> cwd = openWorkingDirectory(workingRoot, "src");
#pragma once

#include <optional>
#include <string_view>

#include "Platform/fs/unique_fd.h"

namespace brannic {

// The directory `relativePath` below the absolute `root`, or nothing. Refused: a root not
// beginning with "/", an empty root or relative path, a relative path beginning with "/", a
// ".." component in either, a NUL in either, and any link or non-directory on the way.
std::optional<platform::fs::UniqueFd> openWorkingDirectory(std::string_view root, std::string_view relativePath);

// One step of the walk: `name` opened relative to `parent` with `flags` (a duplicate of
// `parent` for "."; nothing for "", ".." or a name with NUL). The parent stays open.
std::optional<platform::fs::UniqueFd> openPathComponent(int parent, std::string_view name, int flags);

}  // namespace brannic
