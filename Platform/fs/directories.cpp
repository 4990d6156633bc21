#include "Platform/fs/directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/path_argument.h"

namespace platform::fs {
namespace {

using Problem = PrivateDirectoryError::Problem;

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

// Walks `path` from the working directory or the root, creating what is missing with `mode`;
// the last directory reached, as an O_PATH descriptor (or AT_FDCWD's stand-in when the path
// names no component).
Result<UniqueFd> walkCreating(std::string_view path, mode_t mode) {
  auto current = openAt(AT_FDCWD, path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY);
  if (!current) return current.error();
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    auto next =
        piece == ".." ? openAt(current->get(), piece, O_PATH | O_DIRECTORY) : makeOrOpen(current->get(), piece, mode);
    if (!next) return next.error();
    current = std::move(next.value());
  }
  return current;
}

PrivateDirectoryError unavailable(SysError cause) { return {Problem::unavailable, cause, 0}; }

}  // namespace

Status createDirectories(std::string_view path, mode_t mode) {
  auto checked = detail::pathArgument(path, "mkdirat");
  if (!checked) return checked.error();
  if (path.empty()) return SysError{"mkdirat", ENOENT};
  auto walked = walkCreating(path, mode);
  if (!walked) return walked.error();
  return Status::success();
}

std::string PrivateDirectoryError::message() const {
  switch (problem) {
    case Problem::notADirectory: return "is not a directory";
    case Problem::symbolicLink: return "is a symbolic link";
    case Problem::ownedByAnotherUser: return "is owned by another user";
    case Problem::openToOthers: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
      return std::string("is open to group or others (mode ") + octal + ")";
    }
    case Problem::unavailable: break;
  }
  return "cannot be created or opened (" + cause.message() + ")";
}

PrivateDirectoryStatus checkPrivateDirectory(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unavailable(lastError("fstat"));
  if (!S_ISDIR(info.st_mode)) return PrivateDirectoryError{Problem::notADirectory, {"fstat", ENOTDIR}, 0};
  if (info.st_uid != ::geteuid()) return PrivateDirectoryError{Problem::ownedByAnotherUser, {"fstat", EPERM}, 0};
  if ((info.st_mode & 077) != 0) {
    return PrivateDirectoryError{
        Problem::openToOthers, {"fstat", EACCES}, static_cast<std::uint32_t>(info.st_mode & 07777)};
  }
  return PrivateDirectoryStatus();
}

PrivateDirectoryResult openPrivateDirectoryAt(int parent, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return unavailable(SysError{"openat", EINVAL});
  }
  Status made = makeDirectoryAt(parent, name, 0700);
  if (!made && made.error().code != EEXIST) return unavailable(made.error());
  // What is there, unfollowed, before anything is opened: a link or a FIFO is never opened.
  struct stat there {};
  const std::string text(name);
  if (::fstatat(parent, text.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return unavailable(lastError("fstatat"));
  if (S_ISLNK(there.st_mode)) return PrivateDirectoryError{Problem::symbolicLink, {"openat", ELOOP}, 0};
  if (!S_ISDIR(there.st_mode)) return PrivateDirectoryError{Problem::notADirectory, {"openat", ENOTDIR}, 0};
  auto fd = openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) {
    if (fd.error().code == ELOOP) return PrivateDirectoryError{Problem::symbolicLink, fd.error(), 0};
    if (fd.error().code == ENOTDIR) return PrivateDirectoryError{Problem::notADirectory, fd.error(), 0};
    return unavailable(fd.error());
  }
  // A directory this call made: the umask may have narrowed it further than 0700.
  if (made && ::fchmod(fd->get(), 0700) != 0) return unavailable(lastError("fchmod"));
  // Judged through the descriptor, so what was checked is what is used.
  if (PrivateDirectoryStatus judged = checkPrivateDirectory(fd->get()); !judged) return judged.error();
  return std::move(fd.value());
}

PrivateDirectoryResult openPrivateDirectory(std::string_view path) {
  if (auto checked = detail::pathArgument(path, "openat"); !checked) return unavailable(checked.error());
  if (path.empty()) return unavailable(SysError{"openat", ENOENT});
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name == "/" || name == "." || name == "..") {
    // A path ending in "." or "..": nothing to create, the directory it reaches is judged.
    auto fd = openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (!fd) return unavailable(fd.error());
    if (PrivateDirectoryStatus judged = checkPrivateDirectory(fd->get()); !judged) return judged.error();
    return std::move(fd.value());
  }
  // Usually the directory is there already: one open settles it, without making each parent
  // again. Anything else there (a link, no directory, nothing) takes the full way below, which
  // makes what is missing and names what is wrong; O_DIRECTORY refuses a FIFO before opening it.
  if (auto existing = openAt(AT_FDCWD, trimmed, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) {
    if (PrivateDirectoryStatus judged = checkPrivateDirectory(existing->get()); !judged) return judged.error();
    return std::move(existing.value());
  }
  Result<UniqueFd> parent = slash == std::string_view::npos ? openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
                            : slash == 0                    ? openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY)
                                                            : walkCreating(trimmed.substr(0, slash), 0700);
  if (!parent) return unavailable(parent.error());
  return openPrivateDirectoryAt(parent->get(), name);
}

PrivateDirectoryStatus createPrivateDirectory(std::string_view path) {
  PrivateDirectoryResult opened = openPrivateDirectory(path);
  if (!opened) return opened.error();
  return PrivateDirectoryStatus();
}

std::string defaultRuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/korvane";
  return "/tmp/korvane-" + std::to_string(::geteuid());
}

}  // namespace platform::fs
