#include "Platform/fs/no_follow_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Platform/fs/path_argument.h"

namespace platform::fs {
namespace {

constexpr std::string_view kCall = "openat2";

// openat2 may refuse a ".." walk under RESOLVE_BENEATH with EAGAIN when a concurrent rename
// could have moved it; the walk is retried a bounded number of times.
constexpr int kAgainAttempts = 16;

std::atomic<bool> kernelLacksOpenat2{false};

bool needsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

// openat of one component; EINTR retried.
int openComponent(int dirfd, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool isSymlinkAt(int dirfd, const std::string& name) {
  struct stat info {};
  return ::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens an intermediate directory without following it. O_PATH|O_NOFOLLOW opens a link
// itself instead of failing, so the object is inspected through its own descriptor: a link
// is ELOOP and anything else that is not a directory ENOTDIR, without a second lookup.
Result<UniqueFd> openIntermediate(int dirfd, const std::string& name) {
  UniqueFd fd(openComponent(dirfd, name, O_PATH | O_NOFOLLOW, 0));
  if (!fd) return lastError("openat");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return lastError("fstat");
  if (S_ISLNK(info.st_mode)) return SysError{"openat", ELOOP};
  if (!S_ISDIR(info.st_mode)) return SysError{"openat", ENOTDIR};
  return fd;
}

}  // namespace

Result<UniqueFd> openNoSymlinksKernel(int dirfd, std::string_view path, int flags, mode_t mode,
                                      Containment containment) {
  auto cpath = detail::pathArgument(path, kCall);
  if (!cpath) return cpath.error();
  open_how how{};
  // RESOLVE_NO_SYMLINKS already refuses a final link, with ELOOP; O_NOFOLLOW would turn
  // that into ENOTDIR under O_DIRECTORY.
  how.flags = static_cast<std::uint64_t>((flags & ~O_NOFOLLOW) | O_CLOEXEC);
  how.mode = needsMode(flags) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  if (containment == Containment::beneath) how.resolve |= RESOLVE_BENEATH;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, cpath->c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR) continue;
    if (errno == EAGAIN && attempt + 1 < kAgainAttempts) continue;
    return lastError(kCall);
  }
}

Result<UniqueFd> openNoSymlinksByComponent(int dirfd, std::string_view path, int flags, mode_t mode,
                                           Containment containment) {
  auto cpath = detail::pathArgument(path, "openat");
  if (!cpath) return cpath.error();
  if (path.empty()) return SysError{"openat", ENOENT};

  UniqueFd owned;  // the current directory when this walk opened it
  int current = dirfd;
  if (path.front() == '/') {
    if (containment == Containment::beneath) return SysError{"openat", EXDEV};
    owned.reset(openComponent(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
    if (!owned) return lastError("openat");
    current = owned.get();
  }

  const std::vector<std::string_view> pieces = splitComponents(path);
  const std::size_t last = pieces.empty() ? 0 : pieces.size() - 1;
  for (std::size_t index = 0; index < last; ++index) {
    const std::string_view piece = pieces[index];
    if (piece == ".") continue;
    if (piece == ".." && containment == Containment::beneath) return SysError{"openat", EXDEV};
    auto next = openIntermediate(current, std::string(piece));
    if (!next) return next.error();
    owned = std::move(next.value());
    current = owned.get();
  }

  const std::string finalName = pieces.empty() ? std::string(".") : std::string(pieces[last]);
  if (finalName == ".." && containment == Containment::beneath) return SysError{"openat", EXDEV};
  // As in the kernel's walk, a trailing "/" names a directory.
  const int finalFlags = flags | O_NOFOLLOW | (path.back() == '/' ? O_DIRECTORY : 0);
  const int fd = openComponent(current, finalName, finalFlags, needsMode(flags) ? mode : 0);
  if (fd >= 0) return UniqueFd(fd);
  const int error = errno;
  // O_DIRECTORY|O_NOFOLLOW reports a final link as ENOTDIR; report it as the link it is.
  if (error == ENOTDIR && (finalFlags & O_DIRECTORY) != 0 && isSymlinkAt(current, finalName)) {
    return SysError{"openat", ELOOP};
  }
  return SysError{"openat", error};
}

Result<UniqueFd> openNoSymlinks(int dirfd, std::string_view path, int flags, mode_t mode, Containment containment) {
  if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    auto opened = openNoSymlinksKernel(dirfd, path, flags, mode, containment);
    if (opened || opened.error().code != ENOSYS) return opened;
    kernelLacksOpenat2.store(true, std::memory_order_relaxed);
  }
  return openNoSymlinksByComponent(dirfd, path, flags, mode, containment);
}

}  // namespace platform::fs
