#include "Platform/fs/directories.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/path_argument.h"
#include "Platform/fs/unique_fd.h"

namespace platform::fs {
namespace {

// Makes `name` under `parent` when missing and returns it open. A directory made here is
// opened without following links and set to `mode` through its own descriptor, so a link
// swapped in after the mkdir cannot redirect the chmod.
Result<UniqueFd> makeOrOpen(int parent, std::string_view name, mode_t mode) {
  Status made = makeDirectoryAt(parent, name, mode);
  if (made) {
    auto created = openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!created) return created.error();
    if (::fchmod(created->get(), mode) != 0) return lastError("fchmod");
    return created;
  }
  if (made.error().code != EEXIST) return made.error();
  return openAt(parent, name, O_PATH | O_DIRECTORY);
}

}  // namespace

Status createDirectories(std::string_view path, mode_t mode) {
  auto checked = detail::pathArgument(path, "mkdirat");
  if (!checked) return checked.error();
  if (path.empty()) return SysError{"mkdirat", ENOENT};

  UniqueFd current;
  int currentFd = AT_FDCWD;
  if (path.front() == '/') {
    auto root = openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (!root) return root.error();
    current = std::move(root.value());
    currentFd = current.get();
  }
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    auto next = piece == ".." ? openAt(currentFd, piece, O_PATH | O_DIRECTORY) : makeOrOpen(currentFd, piece, mode);
    if (!next) return next.error();
    current = std::move(next.value());
    currentFd = current.get();
  }
  return Status::success();
}

Status createPrivateDirectory(std::string_view path) { return createDirectories(path, 0700); }

}  // namespace platform::fs
