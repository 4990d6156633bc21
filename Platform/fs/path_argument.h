// Internal to platform::fs: turns a path argument into the NUL-terminated form the kernel
// takes. A path with an embedded NUL is refused (EINVAL) rather than silently cut short,
// which would make the kernel act on a different, shorter path than the caller checked.
#pragma once

#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"

namespace platform::fs::detail {

inline Result<std::string> pathArgument(std::string_view path, std::string_view call) {
  if (path.find('\0') != std::string_view::npos) return SysError{call, EINVAL};
  return std::string(path);
}

}  // namespace platform::fs::detail
