// Opens that refuse a symbolic link in any component of the path, the last one included:
// a link anywhere fails with ELOOP and nothing is opened. With Containment::beneath the
// walk must also stay under `dirfd`: an absolute path or a ".." that would leave it fails
// with EXDEV.
//
// openNoSymlinks uses openat2(RESOLVE_NO_SYMLINKS [| RESOLVE_BENEATH]); on kernels without
// openat2 (ENOSYS) it walks component by component with openat(O_NOFOLLOW), which refuses
// every ".." under Containment::beneath (the kernel allows one that stays beneath).
//
//   auto root = openNoSymlinks(AT_FDCWD, "/work/space", O_RDONLY | O_DIRECTORY);
//   auto file = openNoSymlinks(root->get(), "src/main.c", O_RDONLY, 0, Containment::beneath);
#pragma once

#include <sys/types.h>

#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {

enum class Containment {
  anywhere,  // absolute paths and ".." are allowed; only links are refused
  beneath,   // the path must resolve to `dirfd` itself or below it
};

// `flags` are open(2) flags (O_CLOEXEC is added; O_NOFOLLOW is implied); `mode` is used
// only with O_CREAT or O_TMPFILE.
Result<UniqueFd> openNoSymlinks(int dirfd, std::string_view path, int flags, mode_t mode = 0,
                                Containment containment = Containment::anywhere);

// The two strategies behind openNoSymlinks, exposed so that both can be tested on any
// kernel. openNoSymlinksKernel fails with ENOSYS where openat2 does not exist.
Result<UniqueFd> openNoSymlinksKernel(int dirfd, std::string_view path, int flags, mode_t mode,
                                      Containment containment);
Result<UniqueFd> openNoSymlinksByComponent(int dirfd, std::string_view path, int flags, mode_t mode,
                                           Containment containment);

}  // namespace platform::fs
