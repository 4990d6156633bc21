// Directory creation with intermediate directories. Every directory this creates gets the
// given mode exactly (not reduced by the umask); an existing directory on the way is used as
// it is, through links as the path names it. Directories holding secrets or state are made
// with createPrivateDirectory (0700).
#pragma once

#include <sys/types.h>

#include <string_view>

#include "Platform/fs/sys_error.h"

namespace platform::fs {

// Creates `path` and any missing parent with `mode`. Fails with ENOTDIR (or EEXIST) when a
// non-directory is in the way.
Status createDirectories(std::string_view path, mode_t mode);

// createDirectories with 0700.
Status createPrivateDirectory(std::string_view path);

}  // namespace platform::fs
