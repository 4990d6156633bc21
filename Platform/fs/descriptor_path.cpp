#include "Platform/fs/descriptor_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "Platform/fs/path_argument.h"

namespace platform::fs {
namespace {

constexpr std::size_t kMaxPathBytes = 64 * 1024;
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

Result<std::string> pathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return lastError("readlink");
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    if (buffer.size() >= kMaxPathBytes) return SysError{"readlink", ENAMETOOLONG};
    buffer.resize(buffer.size() * 2);
  }
  // Pipes and sockets read as "pipe:[...]"; they have no path.
  if (buffer.empty() || buffer.front() != '/') return SysError{"readlink", ENOENT};
  // The kernel marks an unlinked object with a suffix; a live file whose name merely ends
  // that way still has links.
  if (buffer.size() >= kDeletedSuffix.size() && buffer.ends_with(kDeletedSuffix)) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return lastError("fstat");
    if (info.st_nlink == 0) return SysError{"readlink", ENOENT};
  }
  return buffer;
}

Result<std::string> realPath(std::string_view path) {
  auto cpath = detail::pathArgument(path, "realpath");
  if (!cpath) return cpath.error();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(cpath->c_str(), nullptr), &std::free);
  if (!resolved) return lastError("realpath");
  return std::string(resolved.get());
}

}  // namespace platform::fs
