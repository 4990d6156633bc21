#include "Platform/fs/directories.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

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

PrivateDirectoryError unavailable(SysError cause) { return {Problem::unavailable, cause, 0, {}}; }

PrivateDirectoryError refused(Problem problem, SysError cause) { return {problem, cause, 0, {}}; }

// The levels of `path`, without empty ones and ".".
std::vector<std::string_view> levelsOf(std::string_view path) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") levels.push_back(piece);
    start = end + 1;
  }
  return levels;
}

// The levels of `path` below `root` (none for the root itself), or nothing when `path` is not
// the root and does not lie below it. Both must be absolute.
std::optional<std::vector<std::string_view>> levelsBelow(std::string_view root, std::string_view path) {
  if (root.empty() || root.front() != '/' || path.empty() || path.front() != '/') return std::nullopt;
  const std::vector<std::string_view> rootLevels = levelsOf(root);
  std::vector<std::string_view> pathLevels = levelsOf(path);
  if (pathLevels.size() < rootLevels.size() || !std::equal(rootLevels.begin(), rootLevels.end(), pathLevels.begin())) {
    return std::nullopt;
  }
  pathLevels.erase(pathLevels.begin(), pathLevels.begin() + static_cast<std::ptrdiff_t>(rootLevels.size()));
  return pathLevels;
}

// A private directory outside the roots: its last level judged, its parents (followed as the
// path names them) made 0700 when missing and creating.
PrivateDirectoryResult openOutsideRoots(std::string_view path, WhenMissing missing) {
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
  const std::string_view parentPath = slash == std::string_view::npos ? std::string_view(".")
                                      : slash == 0                    ? std::string_view("/")
                                                                      : trimmed.substr(0, slash);
  Result<UniqueFd> parent = missing == WhenMissing::create && slash != std::string_view::npos && slash != 0
                                ? walkCreating(parentPath, 0700)
                                : openAt(AT_FDCWD, parentPath, O_PATH | O_DIRECTORY);
  if (!parent) return unavailable(parent.error());
  return openPrivateDirectoryAt(parent->get(), name, missing);
}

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
  std::string what;
  switch (problem) {
    case Problem::notADirectory: what = "is not a directory"; break;
    case Problem::symbolicLink: what = "is a symbolic link"; break;
    case Problem::ownedByAnotherUser: what = "is owned by another user"; break;
    case Problem::openToOthers: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
      what = std::string("is open to group or others (mode ") + octal + ")";
      break;
    }
    case Problem::unavailable: what = "cannot be created or opened (" + cause.message() + ")"; break;
  }
  if (level.empty()) return what;
  return "is inside " + level + ", which " + what;
}

PrivateDirectoryStatus checkPrivateDirectory(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unavailable(lastError("fstat"));
  if (!S_ISDIR(info.st_mode)) return refused(Problem::notADirectory, {"fstat", ENOTDIR});
  if (info.st_uid != ::geteuid()) return refused(Problem::ownedByAnotherUser, {"fstat", EPERM});
  if ((info.st_mode & 077) != 0) {
    return PrivateDirectoryError{
        Problem::openToOthers, {"fstat", EACCES}, static_cast<std::uint32_t>(info.st_mode & 07777), {}};
  }
  return PrivateDirectoryStatus();
}

PrivateDirectoryResult openPrivateDirectoryAt(int parent, std::string_view name, WhenMissing missing) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return unavailable(SysError{"openat", EINVAL});
  }
  // Opened unfollowed first: an existing level costs one open. O_DIRECTORY refuses a FIFO
  // before opening it, so an open never waits for a writer.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
  auto fd = openAt(parent, name, kFlags);
  bool made = false;
  if (!fd && fd.error().code == ENOENT && missing == WhenMissing::create) {
    Status mkdir = makeDirectoryAt(parent, name, 0700);
    if (!mkdir && mkdir.error().code != EEXIST) return unavailable(mkdir.error());
    made = mkdir.ok();
    fd = openAt(parent, name, kFlags);
  }
  if (!fd) {
    if (fd.error().code == ELOOP) return refused(Problem::symbolicLink, fd.error());
    if (fd.error().code != ENOTDIR) return unavailable(fd.error());
    // Refused as no directory: a link to one is named as the link it is.
    struct stat there {};
    const std::string text(name);
    if (::fstatat(parent, text.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)) {
      return refused(Problem::symbolicLink, {"openat", ELOOP});
    }
    return refused(Problem::notADirectory, fd.error());
  }
  // A directory this call made: the umask may have narrowed it further than 0700.
  if (made && ::fchmod(fd->get(), 0700) != 0) return unavailable(lastError("fchmod"));
  // Judged through the descriptor, so what was checked is what is used.
  if (PrivateDirectoryStatus judged = checkPrivateDirectory(fd->get()); !judged) return judged.error();
  return std::move(fd.value());
}

PrivateDirectoryResult openPrivateDirectoryBelow(std::string_view root, std::string_view path, WhenMissing missing) {
  if (auto checked = detail::pathArgument(root, "openat"); !checked) return unavailable(checked.error());
  if (auto checked = detail::pathArgument(path, "openat"); !checked) return unavailable(checked.error());
  const std::optional<std::vector<std::string_view>> levels = levelsBelow(root, path);
  if (!levels) return unavailable(SysError{"openat", EINVAL});
  std::string reached(root);  // the level last opened, or the one refused
  while (reached.size() > 1 && reached.back() == '/') reached.pop_back();
  PrivateDirectoryResult current = openOutsideRoots(reached, missing);
  std::size_t tried = 0;  // levels below the root tried
  for (; current && tried < levels->size(); ++tried) {
    const std::string_view level = (*levels)[tried];
    if (reached != "/") reached += '/';
    reached += level;
    // A level named ".." would leave the level just judged for one that was not.
    current = level == ".." ? PrivateDirectoryResult(unavailable(SysError{"openat", EINVAL}))
                            : openPrivateDirectoryAt(current->get(), level, missing);
  }
  if (!current && tried < levels->size()) {
    // Refused above the directory asked for: the error names the level.
    PrivateDirectoryError error = current.error();
    error.level = reached;
    return error;
  }
  return current;
}

PrivateDirectoryResult openPrivateDirectory(std::string_view path, WhenMissing missing) {
  if (auto checked = detail::pathArgument(path, "openat"); !checked) return unavailable(checked.error());
  if (path.empty()) return unavailable(SysError{"openat", ENOENT});
  // Below two roots at once (one root inside the other), the outer one is walked from.
  std::optional<std::string> walkFrom;
  std::size_t fewest = 0;
  for (std::string& root : privateRoots()) {
    if (auto levels = levelsBelow(root, path); levels && (!walkFrom || levelsOf(root).size() < fewest)) {
      fewest = levelsOf(root).size();
      walkFrom = std::move(root);
    }
  }
  if (walkFrom) return openPrivateDirectoryBelow(*walkFrom, path, missing);
  return openOutsideRoots(path, missing);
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

std::string passwordDatabaseHome() {
  const long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return {};
  }
  std::string home = result->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string defaultDataRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/korvane";
  const char* variable = std::getenv("HOME");
  std::string home = variable != nullptr && variable[0] == '/' ? std::string(variable) : passwordDatabaseHome();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty()) return {};
  return (home == "/" ? std::string() : home) + "/.local/share/korvane";
}

std::vector<std::string> privateRoots() {
  std::vector<std::string> roots;
  if (std::string data = defaultDataRoot(); !data.empty()) roots.push_back(std::move(data));
  roots.push_back(defaultRuntimeDirectory());
  return roots;
}

}  // namespace platform::fs
